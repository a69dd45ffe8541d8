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

// The program as a shell with no display would start it, with only `environment`;
// its standard output, and with `and_errors` its standard error too.
Finished RunBare(const std::vector<std::string>& args, std::vector<std::string> environment = {}, bool and_errors = false) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (and_errors) ::dup2(out[1], STDERR_FILENO);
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
    // The values a script branches on stay as they are too.
    for (const char* value : {"\"level\": \"problem\"", "\"topic\": \"mapping\""})
        EXPECT_NE(json.out.find(value), std::string::npos) << value << " in " << json.out;
}

// The commands of a check's fixes, each without the words after its "#".
std::vector<std::string> FixCommands(const std::string& report, const std::string& label) {
    std::vector<std::string> commands;
    std::size_t at = 0;
    while ((at = report.find(label, at)) != std::string::npos) {
        at += label.size();
        const std::size_t end = report.find('\n', at);
        const std::string line = report.substr(at, end - at);
        commands.push_back(line.substr(0, line.find("  # ")));
    }
    return commands;
}

TEST_F(RussianLocale, TheToolsFindingsRefusalsAndErrorsAreRussianThereTheirCommandsAsTheyStand) {
    const std::string config = dir_ + "/config", folder = dir_;
    const struct {
        std::vector<std::string> args;
        std::string russian, english;
    } cases[] = {
        // A check's report: its findings, its fixes and its verdict.
        {{"--check", "250", "--system-ports", dir_ + "/none"},
         Utf8(u8"COM250: программа здесь печатать не будет; устраните проблемы, указанные выше\n"),
         "COM250: the program would not print here; fix the problems above\n"},
        {{"--check", "250", "--system-ports", dir_ + "/none"}, Utf8(u8"проблема mapping  /dev/ttyS249 не существует на этой машине\n"),
         "problem mapping  /dev/ttyS249 does not exist on this machine\n"},
        // The tap's error when its register's device is not there.
        {{"--tap", dir_ + "/ttyUSB9"}, Utf8(u8"veresk-emu: не открыть ") + dir_ + "/ttyUSB9: ",
         "veresk-emu: cannot open " + dir_ + "/ttyUSB9: "},
        // The replay's refusal of what is no log.
        {{"--replay", folder}, Utf8(u8"veresk-emu: не прочитать ") + folder + Utf8(u8": не обычный файл (ссылка, FIFO, устройство или каталог)\n"),
         "veresk-emu: cannot read " + folder + ": no plain file (a link, a FIFO, a device or a folder)\n"},
        // A bad option, and the hint after it.
        {{"--port", "0"}, Utf8(u8"veresk-emu: --port: \"0\" — не номер порта от 1 до 255\nПодробнее: «veresk-emu --help».\n"),
         "veresk-emu: --port: \"0\" is not a port number from 1 to 255\nTry \"veresk-emu --help\".\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {VERESK_EMU_BINARY};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> russian = Russian();
        russian.push_back("XDG_CONFIG_HOME=" + config);
        const Finished ru = RunBare(args, russian, true);
        EXPECT_NE(ru.out.find(c.russian), std::string::npos) << args[1] << ":\n" << ru.out;
        for (const char* lang : {"LANG=C.UTF-8", "LANG="}) {
            const Finished en = RunBare(args, {lang, "XDG_CONFIG_HOME=" + config}, true);
            EXPECT_NE(en.out.find(c.english), std::string::npos) << lang << " " << args[1] << ":\n" << en.out;
            EXPECT_EQ(en.status, ru.status) << args[1];
            if (args[1] == "--check") {
                // Each fix runs as it stands: only the words after its "#" are translated.
                const auto commands = FixCommands(en.out, "fix: ");
                EXPECT_FALSE(commands.empty()) << en.out;
                EXPECT_EQ(FixCommands(ru.out, Utf8(u8"исправить: ")), commands) << ru.out;
            }
        }
    }
}

}  // namespace
