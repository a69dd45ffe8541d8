// Both programs answer --help and --version on a terminal with no display, and the
// window never opens for them.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Finished {
    int status = -1;
    std::string out;
};

// The program as a shell with no display would start it, with only `environment`.
Finished RunBare(const std::vector<std::string>& args, std::vector<std::string> environment = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        environment.push_back("PATH=/usr/bin:/bin");
        std::vector<char*> env;
        for (std::string& variable : environment) env.push_back(variable.data());
        env.push_back(nullptr);
        ::execve(argv[0], argv.data(), env.data());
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
        {VERESK_PRINT_PROGRAM, "--version", std::string("veresk-print ") + VERESK_PROJECT_VERSION + "\n"},
        {VERESK_PRINT_PROGRAM, "--help", "Usage: veresk-print [--help | --version]\n"},
        {VERESK_PRINT_PROGRAM, "-h", "Usage: veresk-print [--help | --version]\n"},
        {VERESK_EMU_BINARY, "--version", std::string("veresk-emu ") + VERESK_PROJECT_VERSION + "\n"},
    };
    for (const auto& c : cases) {
        const Finished run = RunBare({c.program, c.option});
        EXPECT_EQ(run.status, 0) << c.program << " " << c.option;
        EXPECT_TRUE(run.out.starts_with(c.expected)) << c.program << " " << c.option << ":\n" << run.out;
    }
}

// The tests are compiled to CP1251 with the program; what the tools print is UTF-8.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// A Russian locale of the test's own, as a shop's Debian PC has it generated: this
// machine may have none, and the test generates nothing system-wide.
class RussianLocale : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/veresk-locale.XXXXXX";
        if (!::mkdtemp(pattern.data())) GTEST_SKIP() << "no temporary folder";
        dir_ = pattern;
        const std::string make = "localedef -i ru_RU -f UTF-8 " + dir_ + "/ru_RU.UTF-8 >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot make ru_RU.UTF-8 (the locales package)";
    }
    void TearDown() override {
        if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
    }
    std::vector<std::string> Russian() const { return {"LOCPATH=" + dir_, "LANG=ru_RU.UTF-8"}; }
    std::string dir_;
};

TEST_F(RussianLocale, TheHelpIsRussianThereAndEnglishElsewhereTheJsonKeysEnglishAlways) {
    const struct {
        std::string program;
        std::vector<std::string> args;
        std::string russian, english;
    } cases[] = {
        {VERESK_PRINT_PROGRAM, {"--help"}, Utf8(u8"Использование: veresk-print [--help | --version]\n"), "Usage: veresk-print"},
        {VERESK_EMU_BINARY, {"--help"}, Utf8(u8"Использование: veresk-emu [ПАРАМЕТР]...\n"), "Usage: veresk-emu"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished russian = RunBare(args, Russian());
        EXPECT_EQ(russian.status, 0) << c.program;
        EXPECT_TRUE(russian.out.starts_with(c.russian)) << russian.out;
        // Every part of it: English left anywhere is a translation the source outgrew.
        EXPECT_EQ(russian.out.find("Usage"), std::string::npos) << russian.out;
        for (const char* lang : {"LANG=C.UTF-8", "LANG="}) {
            const Finished english = RunBare(args, {lang});
            EXPECT_TRUE(english.out.starts_with(c.english)) << lang << ":\n" << english.out;
        }
    }
    std::vector<std::string> russian = Russian();
    russian.push_back("XDG_CONFIG_HOME=/nonexistent");
    const Finished json = RunBare({VERESK_EMU_BINARY, "--check", "250", "--json"}, russian);
    for (const char* key : {"\"port\": ", "\"would_open\": ", "\"findings\": ", "\"level\": ", "\"fixes\": "})
        EXPECT_NE(json.out.find(key), std::string::npos) << key << " in " << json.out;
}

}  // namespace
