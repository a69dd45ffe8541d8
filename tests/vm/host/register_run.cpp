#include "register_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace vm_host {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);

bool SameFrame(const termios& a, const termios& b) {
    constexpr tcflag_t frame = CSIZE | PARENB | PARODD | CSTOPB;
    return cfgetospeed(&a) == cfgetospeed(&b) && (a.c_cflag & frame) == (b.c_cflag & frame);
}

}  // namespace

RegisterRun::RegisterRun(const std::string& binary, const std::string& folder, int port,
                         const std::vector<std::string>& options)
    : capture_(folder + "/capture-" + std::to_string(port)) {
    // Strict, as every end-to-end register of the project: a complaint about the line ends
    // it, and its exit status says so.
    std::vector<std::string> args = {binary, "--port", std::to_string(port), "--capture", capture_, "--strict"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) Fail("pipe");
    out_ = Fd(out[0]);
    Fd outWrite(out[1]);
    if (::pipe2(err, O_CLOEXEC) != 0) Fail("pipe");
    err_ = Fd(err[0]);
    Fd errWrite(err[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + binary);
    }
    SetNonBlocking(out_.get());
    SetNonBlocking(err_.get());

    const std::string marker = " -> /dev/";
    const auto limit = std::chrono::steady_clock::now() + kStartLimit;
    std::size_t at;
    while ((at = errors_.find(marker)) == std::string::npos || errors_.find('\n', at) == std::string::npos) {
        pollfd p{err_.get(), POLLIN, 0};
        if (std::chrono::steady_clock::now() > limit || ::poll(&p, 1, 100) < 0 || !ReadAvailable(err_.get(), errors_))
            throw std::runtime_error("the register did not come up: " + errors_);
    }
    const std::size_t start = at + 4;
    const std::string path = errors_.substr(start, errors_.find('\n', start) - start);
    device_ = Fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (device_.get() < 0) Fail("open " + path);
    if (::tcgetattr(device_.get(), &mirrored_) != 0) Fail("tcgetattr " + path);
    cfmakeraw(&mirrored_);
    mirrored_.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(device_.get(), TCSANOW, &mirrored_) != 0) Fail("tcsetattr " + path);
}

RegisterRun::~RegisterRun() {
    if (pid_ > 0) Stop();
}

void RegisterRun::Mirror(const termios& line) {
    if (SameFrame(line, mirrored_)) return;
    termios t = mirrored_;
    constexpr tcflag_t frame = CSIZE | PARENB | PARODD | CSTOPB;
    t.c_cflag = (t.c_cflag & ~frame) | (line.c_cflag & frame);
    cfsetspeed(&t, cfgetospeed(&line));
    if (::tcsetattr(device_.get(), TCSANOW, &t) == 0) mirrored_ = t;
}

void RegisterRun::Collect() {
    // A stream at its end is let go, so that nobody polls it again.
    if (out_.get() >= 0 && !ReadAvailable(out_.get(), output_)) out_ = Fd();
    if (err_.get() >= 0 && !ReadAvailable(err_.get(), errors_)) err_ = Fd();
}

RegisterRun::Result RegisterRun::Stop() {
    Result result;
    if (pid_ <= 0) return result;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + kStartLimit;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        pollfd p[2] = {{out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}};  // -1 is left out
        ::poll(p, 2, 20);
        Collect();
    }
    pid_ = -1;
    Collect();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = output_;
    result.errors = errors_;
    std::ifstream in(capture_, std::ios::binary);
    result.capture.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    in.close();
    ::unlink(capture_.c_str());
    return result;
}

}  // namespace vm_host
