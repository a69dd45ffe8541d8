// The program started with a bare environment, as after su, over ssh -X or from a service:
// no runtime folder, no session bus, maybe no display. It says what it lacks in one line
// where it cannot run, and leaves no folder, file or process behind where it can.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exit_code = -1;
    std::string out, errors;
};

// Only the variables given, as a login's environment is before the desktop adds its own.
Outcome Start(const QString& program, const std::map<QString, QString>& variables, int limit_ms = 60000) {
    QProcessEnvironment environment;
    environment.insert("PATH", "/usr/bin:/bin");
    // A sanitizer build's settings are the build's, not the session's.
    const QProcessEnvironment ours = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (ours.contains(name)) environment.insert(name, ours.value(name));
    for (const auto& [name, value] : variables) environment.insert(name, value);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, {});
    Outcome run;
    if (!process.waitForFinished(limit_ms)) {
        process.kill();
        process.waitForFinished();
        run.errors = "the program did not end";
        return run;
    }
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput().toStdString();
    run.errors = process.readAllStandardError().toStdString();
    return run;
}

std::vector<std::string> Contents(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        found.push_back(fs::relative(it->path(), folder).string());
    return found;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// Every process still running whose environment carries the mark: what the program
// started and left. They are ended once named, so that a failure leaves nothing either.
std::vector<std::string> EndProcessesMarked(const std::string& mark) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string variables((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        if (variables.find(std::string(1, '\0') + mark + '\0') == std::string::npos &&
            !variables.starts_with(mark + '\0'))
            continue;
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        for (char& c : command)
            if (c == '\0') c = ' ';
        found.push_back(pid + ": " + command);
        ::kill(std::stoi(pid), SIGTERM);
    }
    return found;
}

// A virtual X display of the test's own, on an abstract socket only, so that it leaves no
// socket file when it ends.
class VirtualDisplay {
public:
    VirtualDisplay() {
        server_.start("Xvfb", {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-nolisten", "unix"});
        if (!server_.waitForStarted(10000)) return;
        while (!server_.canReadLine() && server_.waitForReadyRead(10000)) {
        }
        const QByteArray line = server_.readLine().trimmed();
        if (!line.isEmpty()) name_ = ":" + QString::fromLatin1(line);
    }
    ~VirtualDisplay() {
        server_.terminate();
        if (!server_.waitForFinished(5000)) server_.kill();
        server_.waitForFinished();
    }
    const QString& name() const { return name_; }

private:
    QProcess server_;
    QString name_;
};

TEST(BareSession, WithoutADisplayOneLineSaysSoAndNothingIsLeft) {
    const struct {
        const char* name;
        std::map<QString, QString> variables;
        const char* said;
    } cases[] = {
        {"no display at all", {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"no display, X11 asked for by name", {{"QT_QPA_PLATFORM", "xcb"}}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        // A display number that no server has: a forwarding that has gone, say.
        {"a display that does not answer", {{"DISPLAY", ":6871"}}, "(DISPLAY=:6871) does not answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir home, tmp;
        auto variables = c.variables;
        variables["HOME"] = QString::fromStdString(home.path().string());
        variables["TMPDIR"] = QString::fromStdString(tmp.path().string());
        const Outcome run = Start(VERESK_PRINT_BINARY, variables);
        EXPECT_EQ(run.exit_code, 1) << run.errors;
        EXPECT_TRUE(run.errors.starts_with("veresk-print: ")) << run.errors;
        EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
        ASSERT_FALSE(run.errors.empty());
        EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << "one line, no more:\n" << run.errors;
        EXPECT_EQ(Joined(Contents(tmp.path())), "");
        EXPECT_EQ(Joined(Contents(home.path())), "");
    }
}

// On a real X display: with no session bus none is started (which would outlive the
// program and write ~/.dbus), and a runtime folder the program had to make goes with it;
// a bus and a runtime folder that the session has are used and left as they were.
TEST(BareSession, ThePlacesTheProgramMakesGoWithItAndABusThatExistsIsUsed) {
    VirtualDisplay display;
    ASSERT_FALSE(display.name().isEmpty()) << "Xvfb did not start";
    enum Bus { NoBus, BusInRuntimeFolder, BusNamed };
    const struct {
        const char* name;
        bool runtime_given;
        Bus bus;
    } cases[] = {
        {"nothing but the display", false, NoBus},
        {"a runtime folder without a bus", true, NoBus},
        {"a bus at the runtime folder's usual place", true, BusInRuntimeFolder},
        {"a bus named by its address", false, BusNamed},
    };
    int trial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir home, tmp, session;
        const fs::path runtime = session.path() / "runtime";
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        const std::string mark = "VERESK_SESSION_TRIAL=" + std::to_string(::getpid()) + "-" + std::to_string(trial++);
        std::map<QString, QString> variables = {
            {"HOME", QString::fromStdString(home.path().string())},
            {"TMPDIR", QString::fromStdString(tmp.path().string())},
            {"DISPLAY", display.name()},
            {"QT_QPA_PLATFORM", "xcb"},
            {QString::fromStdString(mark.substr(0, mark.find('='))), QString::fromStdString(mark.substr(mark.find('=') + 1))},
        };
        if (c.runtime_given) variables["XDG_RUNTIME_DIR"] = QString::fromStdString(runtime.string());
        std::optional<QProcess> bus;
        if (c.bus != NoBus) {
            const std::string socket = c.bus == BusInRuntimeFolder ? (runtime / "bus").string()
                                                                    : (session.path() / "named-bus").string();
            bus.emplace();
            bus->start("dbus-daemon", {"--session", "--nofork", "--nosyslog", "--print-address=1",
                                       QString::fromStdString("--address=unix:path=" + socket)});
            ASSERT_TRUE(bus->waitForReadyRead(10000)) << "dbus-daemon did not start";
            if (c.bus == BusNamed) variables["DBUS_SESSION_BUS_ADDRESS"] = QString::fromStdString("unix:path=" + socket);
        }

        const Outcome run = Start(VERESK_SESSION_PROBE, variables);
        EXPECT_EQ(run.exit_code, 0) << run.errors;
        EXPECT_EQ(run.out, c.bus == NoBus ? "bus: none\n" : "bus: connected\n") << run.errors;
        EXPECT_EQ(Joined(EndProcessesMarked(mark)), "");
        EXPECT_EQ(Joined(Contents(home.path())), "");
        EXPECT_EQ(Joined(Contents(tmp.path())), "");
        // The session's own runtime folder is the session's: it stays.
        EXPECT_TRUE(fs::is_directory(runtime));
        if (bus) {
            bus->terminate();
            bus->waitForFinished();
        }
    }
}

}  // namespace
