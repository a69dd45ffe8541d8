#include "desktop.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace test {
namespace {

constexpr int kReportFd = 3;

// The processes whose parent is this one, from the kernel's own table.
std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold blanks and brackets.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid()) children.push_back(pid);
    }
    ::closedir(proc);
    return children;
}

std::string Tail(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

}  // namespace

Desktop::Desktop() {
    // What the bus starts on demand (the accessibility bus and its registry) is left to
    // this process when its starter ends, so that it is ended here too.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const char* tmpdir = std::getenv("TMPDIR");
    folder_ = std::string(tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp") + "/veresk-desktop-XXXXXX";
    if (!::mkdtemp(folder_.data())) {
        error_ = "no folder for the desktop";
        folder_.clear();
        return;
    }
    // The folders of the desktop's programs are the run's, never the user's: the bus and
    // what it starts take them from here. Settings that the accessibility bus writes stay
    // in its memory.
    for (const char* name : {"runtime", "config", "data", "cache"}) ::mkdir((folder_ + "/" + name).c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (folder_ + "/runtime").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder_ + "/cache").c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");

    const std::string display = StartReporting(display_, {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x1024x24",
                                                           "-nolisten", "tcp", "-nolisten", "unix"});
    if (display.empty()) return;
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    const std::string bus = StartReporting(bus_, {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                                  "--address=unix:path=" + folder_ + "/bus", "--print-address={fd}"});
    if (bus.empty()) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
}

Desktop::~Desktop() {
    EndDescendants(display_);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

std::string Desktop::StartReporting(pid_t& pid, std::initializer_list<std::string> argv) {
    const std::string name = *argv.begin();
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error_ = "no pipe for " + name;
        return {};
    }
    std::vector<std::string> args;
    for (const std::string& arg : argv) {
        std::string a = arg;
        if (const std::size_t at = a.find("{fd}"); at != std::string::npos) a.replace(at, 4, std::to_string(kReportFd));
        args.push_back(a);
    }
    const std::string log = folder_ + "/" + name + ".log";
    pid = ::fork();
    if (pid == 0) {
        // Ended with this process, should it die before it ends them.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::dup2(report[1], kReportFd);
        std::vector<char*> raw;
        for (std::string& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        const std::string why = "cannot run " + args[0] + ": " + std::strerror(errno) + " (scripts/install-deps --tests)\n";
        (void)!::write(2, why.data(), why.size());
        ::_exit(127);
    }
    ::close(report[1]);
    std::string line;
    if (pid > 0) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        pollfd wait{report[0], POLLIN, 0};
        char c = 0;
        while (std::chrono::steady_clock::now() < limit && ::poll(&wait, 1, 100) >= 0) {
            if (!(wait.revents & (POLLIN | POLLHUP))) continue;
            if (::read(report[0], &c, 1) != 1 || c == '\n') break;
            line += c;
        }
    }
    ::close(report[0]);
    if (line.empty()) error_ = name + " did not start: " + Tail(log);
    return line;
}

void Desktop::EndDescendants(pid_t last) {
    std::set<pid_t> told;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        const std::vector<pid_t> children = Children();
        if (children.empty()) return;
        const bool late = std::chrono::steady_clock::now() - start > std::chrono::seconds(10);
        for (pid_t child : children) {
            // The display goes last: the others may still talk to it as they end.
            if (child == last && children.size() > 1) continue;
            if (late) ::kill(child, SIGKILL);
            else if (told.insert(child).second) ::kill(child, SIGTERM);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace test
