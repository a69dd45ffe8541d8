// Both programs answer --help and --version on a terminal with no display, and the
// window never opens for them.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Finished {
    int status = -1;
    std::string out;
};

// The program as a shell with no display and no locale would start it.
Finished RunBare(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        char path[] = "PATH=/usr/bin:/bin";
        char* env[] = {path, nullptr};
        ::execve(argv[0], argv.data(), env);
        ::_exit(127);
    }
    ::close(out[1]);
    Finished run;
    char chunk[4096];
    for (;;) {
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, 10000) != 1) break;
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n <= 0) break;
        run.out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TEST(CommandLine, VersionAndHelpWithoutAWindow) {
    const struct {
        std::string program, option, expected;
    } cases[] = {
        {VERESK_PRINT_BINARY, "--version", "veresk-print " VERESK_PROJECT_VERSION "\n"},
        {VERESK_PRINT_BINARY, "--help", "Usage: veresk-print [--help | --version]\n"},
        {VERESK_PRINT_BINARY, "-h", "Usage: veresk-print [--help | --version]\n"},
        {VERESK_EMU_BINARY, "--version", "veresk-emu " VERESK_PROJECT_VERSION "\n"},
    };
    for (const auto& c : cases) {
        const Finished run = RunBare({c.program, c.option});
        EXPECT_EQ(run.status, 0) << c.program << " " << c.option;
        EXPECT_TRUE(run.out.starts_with(c.expected)) << c.program << " " << c.option << ":\n" << run.out;
    }
}

}  // namespace
