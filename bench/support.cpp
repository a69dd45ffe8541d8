#include "support.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bench {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path config_folder;
constexpr const char* kFolderVariable = "VERESK_BENCH_FOLDER";

void RemoveConfigFolder() {
    std::error_code ignored;
    if (!config_folder.empty()) std::filesystem::remove_all(config_folder, ignored);
}

}  // namespace

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Alternate(int round, const std::function<void()>& program, const std::function<void()>& baseline) {
    if (round % 2 == 0) {
        program();
        baseline();
    } else {
        baseline();
        program();
    }
}

int Rounds(int fallback) {
    if (const char* text = std::getenv("VERESK_BENCH_ROUNDS")) {
        const int rounds = std::atoi(text);
        if (rounds > 0) return rounds;
    }
    return fallback;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void Row(const std::string& measure, const std::string& figure, const std::string& baseline,
         const std::string& ratio, const std::string& goal, bool met) {
    std::printf("ROW|%s|%s|%s|%s|%s|%s\n", measure.c_str(), figure.c_str(), baseline.c_str(), ratio.c_str(),
                goal.c_str(), met ? "met" : "MISSED");
    std::fflush(stdout);
}

void InfoRow(const std::string& measure, const std::string& figure, const std::string& baseline,
             const std::string& ratio) {
    std::printf("ROW|%s|%s|%s|%s|-|-\n", measure.c_str(), figure.c_str(), baseline.c_str(), ratio.c_str());
    std::fflush(stdout);
}

std::filesystem::path UseOwnConfigFolder() {
    // A measure's own child (a load in a process of its own) is killed once it has said
    // its figures, so it never gets to remove a folder: it works in its parent's.
    if (const char* parent = std::getenv(kFolderVariable); parent && std::filesystem::is_directory(parent)) {
        config_folder = parent;
        return config_folder;
    }
    char folder[] = "/tmp/veresk-bench-XXXXXX";
    if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp");
    config_folder = folder;
    std::atexit(RemoveConfigFolder);
    ::setenv(kFolderVariable, folder, 1);
    ::setenv("XDG_CONFIG_HOME", folder, 1);
    // Qt warns about a missing runtime folder on every start; give it one of ours.
    const auto runtime = config_folder / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return config_folder;
}

Emulator::Emulator(std::vector<std::string> options) {
    static int counter = 0;
    said_ = config_folder / ("emulator-" + std::to_string(counter++) + ".err");
    // Strict: a complaint about the line ends the register, so the run fails instead of
    // measuring a line that is wrong.
    std::vector<std::string> args = {VERESK_EMU_BINARY, "--port", "1", "--strict"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, said_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw std::runtime_error("cannot start " + args[0]);

    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (ReadAll(said_).find("-> /dev/") == std::string::npos) {
        if (Clock::now() > deadline || ::waitpid(pid_, nullptr, WNOHANG) != 0) {
            pid_ = -1;
            throw std::runtime_error("veresk-emu did not come up: " + ReadAll(said_));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

Emulator::~Emulator() { Stop(); }

std::filesystem::path Emulator::Device() const { return config_folder / "veresk-print" / "ports" / "COM1"; }

std::string Emulator::Stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return ReadAll(said_);
}

bool Emulator::Clean(const std::string& said) const {
    return exit_status_ == 0 && said.find("0 unexpected bytes") != std::string::npos &&
           said.find("early bytes") == std::string::npos;
}

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::set<pid_t> Threads() {
    std::set<pid_t> tids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        tids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return tids;
}

ThreadCounters ReadThread(pid_t tid) {
    ThreadCounters counters;
    const std::string folder = "/proc/self/task/" + std::to_string(tid);
    std::ifstream status(folder + "/status");
    if (!status) return counters;
    counters.alive = true;
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        long value = 0;
        fields >> key >> value;
        if (key == "voluntary_ctxt_switches:") counters.voluntary = value;
        if (key == "nonvoluntary_ctxt_switches:") counters.involuntary = value;
    }
    // Nanoseconds on a CPU, exact where the ticks of /proc/.../stat are 10 ms.
    std::ifstream schedstat(folder + "/schedstat");
    double nanoseconds = 0;
    if (schedstat >> nanoseconds) counters.cpu = nanoseconds / 1e9;
    return counters;
}

std::vector<int> PinTo(int cpu) {
    cpu_set_t old_mask;
    CPU_ZERO(&old_mask);
    ::sched_getaffinity(0, sizeof old_mask, &old_mask);
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &old_mask)) cpus.push_back(i);
    cpu_set_t mask;
    CPU_ZERO(&mask);
    CPU_SET(cpu, &mask);
    if (::sched_setaffinity(0, sizeof mask, &mask) != 0) throw std::runtime_error("cannot pin to CPU " + std::to_string(cpu));
    return cpus;
}

void Unpin(const std::vector<int>& cpus) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int cpu : cpus) CPU_SET(cpu, &mask);
    ::sched_setaffinity(0, sizeof mask, &mask);
}

}  // namespace bench
