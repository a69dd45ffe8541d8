#include "startup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace bench {

ChildProcess::ChildProcess(const std::string& program, std::vector<std::pair<std::string, std::string>> environment,
                           bool watch_painting, std::vector<std::string> arguments) {
    if (watch_painting) environment.emplace_back("QT_LOGGING_RULES", "qt.widgets.painting=true");
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals) variables[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
    }
    if (!watch_painting) variables.erase("QT_LOGGING_RULES");
    for (const auto& [name, value] : environment) variables[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    spawned_ = Clock::now();
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    stderr_ = pipe_ends[0];
    if (failed) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (stderr_ >= 0) ::close(stderr_);
}

bool ChildProcess::ReadSome(int wait_ms) {
    pollfd ready{stderr_, POLLIN, 0};
    if (::poll(&ready, 1, wait_ms) <= 0) return true;
    char chunk[8192];
    const ssize_t got = ::read(stderr_, chunk, sizeof chunk);
    if (got <= 0) return false;
    said_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

double ChildProcess::WaitForFirstFrame(double limit_seconds) {
    for (;;) {
        // "Flushing QRegion(0,0 434x465) of QMainWindow(0x...)": the top level's frame went out.
        for (std::size_t end; (end = said_.find('\n', scanned_)) != std::string::npos; scanned_ = end + 1) {
            const std::string line = said_.substr(scanned_, end - scanned_);
            if (line.find("Flushing QRegion") != std::string::npos && line.find(" of QMainWindow(") != std::string::npos)
                return SecondsSince(spawned_);
        }
        const double left = limit_seconds - SecondsSince(spawned_);
        if (left <= 0 || !ReadSome(static_cast<int>(left * 1000) + 1))
            throw std::runtime_error("no first frame seen; it said:\n" + said_.substr(0, 2000));
    }
}

std::string ChildProcess::WaitForLine(const std::string& prefix, double limit_seconds) {
    for (;;) {
        for (std::size_t end; (end = said_.find('\n', scanned_)) != std::string::npos; scanned_ = end + 1) {
            const std::string line = said_.substr(scanned_, end - scanned_);
            if (line.rfind(prefix, 0) == 0) {
                scanned_ = end + 1;
                return line.substr(prefix.size());
            }
        }
        const double left = limit_seconds - SecondsSince(spawned_);
        if (left <= 0) throw std::runtime_error("no answer within " + Fixed(limit_seconds, 0) + " s");
        if (!ReadSome(static_cast<int>(left * 1000) + 1))
            throw std::runtime_error("it ended without an answer:\n" + said_.substr(0, 2000));
    }
}

void ChildProcess::Drain(double seconds) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (!ReadSome(static_cast<int>(left) + 1)) break;
    }
    // Only the first frame is looked for; the rest need not be kept.
    if (said_.size() > (1u << 20)) {
        said_.clear();
        scanned_ = 0;
    }
}

double ChildProcess::CpuSeconds() const {
    double nanoseconds = 0;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double on_cpu = 0;
        if (schedstat >> on_cpu) nanoseconds += on_cpu;
    }
    return nanoseconds / 1e9;
}

long ChildProcess::ResidentKilobytes() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

int MeasureStartup() {
    std::vector<std::string> platforms = {"offscreen"};
    if (const char* display = std::getenv("DISPLAY"); display && *display) platforms.push_back("xcb");
    const int rounds = Rounds(15);
    for (const std::string& platform : platforms) {
        std::vector<double> frame_ratios, memory_ratios, program_ms, baseline_ms, program_mb, baseline_mb;
        auto run = [&](const char* binary, double& ms, double& mb) {
            ChildProcess child(binary, {{"QT_QPA_PLATFORM", platform}}, true);
            ms = child.WaitForFirstFrame(20) * 1e3;
            child.Drain(0.5);
            mb = static_cast<double>(child.ResidentKilobytes()) / 1024;
        };
        // Untimed first starts: the libraries and fonts are in the page cache for both.
        double ignored_ms = 0, ignored_mb = 0;
        run(VERESK_PRINT_BINARY, ignored_ms, ignored_mb);
        run(VERESK_WINDOW_BINARY, ignored_ms, ignored_mb);
        for (int round = 0; round < rounds; ++round) {
            double pm = 0, pr = 0, bm = 0, br = 0;
            Alternate(round, [&] { run(VERESK_PRINT_BINARY, pm, pr); }, [&] { run(VERESK_WINDOW_BINARY, bm, br); });
            program_ms.push_back(pm);
            baseline_ms.push_back(bm);
            program_mb.push_back(pr);
            baseline_mb.push_back(br);
            frame_ratios.push_back(pm / bm);
            memory_ratios.push_back(pr / br);
            std::fprintf(stderr, "  startup %s round %d: veresk-print %.1f ms %.1f MB, minimal %.1f ms %.1f MB\n",
                         platform.c_str(), round + 1, pm, pr, bm, br);
        }
        const double frame = Median(frame_ratios), memory = Median(memory_ratios);
        Row("start-up: first frame (" + platform + ")", Fixed(Median(program_ms), 1) + " ms",
            Fixed(Median(baseline_ms), 1) + " ms (minimal Qt window)", Fixed(frame, 3), "<= 1.2", frame <= 1.2);
        Row("start-up: resident memory after start (" + platform + ")", Fixed(Median(program_mb), 1) + " MB",
            Fixed(Median(baseline_mb), 1) + " MB (minimal Qt window)", Fixed(memory, 3), "<= 1.2", memory <= 1.2);
    }
    return 0;
}

}  // namespace bench
