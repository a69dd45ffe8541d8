// Faults, bad input and long runs: each with its outcome, nothing lost and nothing hung.
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstring>
#include <filesystem>

#include <atomic>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "platform/comm.h"
#include "platform/files.h"
#include "platform/qt/memo.h"
#include "port_on_pty.h"
#include "support.h"
#include "virtual_register.h"

extern char** environ;

namespace {

using test::VirtualRegister;
using test::WaitUntil;

class Faults : public test::WindowTest {
protected:
    bool WaitForStatus(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return WaitUntil([&] { return form->Edit2->Text() == text; }, limit);
    }
    bool JobRunning() const { return flag_font || flag_stroka || flag_com_stroka; }
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) form->Timer1Timer();
    }
    void ExpectEnded(const char* status) {
        EXPECT_EQ(form->Edit2->Text(), status);
        EXPECT_FALSE(JobRunning());
        EXPECT_FALSE(form->port);
        EXPECT_FALSE(form->Timer1->Enabled());
    }
    std::optional<VirtualRegister> emu;
};

TEST_F(Faults, AFloodWhileIdleIsCountedAndIgnored) {
    // An empty memo opens the port and starts nothing: an open port with no job.
    form->Memo1->SetText("");
    emu.emplace(std::vector<std::string>{"--delay", "300", "--flood", "1000000"});
    test::WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    form->Button3->Click();
    ASSERT_TRUE(form->port);
    // Done when nothing more has come for a whole second.
    int last = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            last = form->priem_count;
            test::Pump(std::chrono::seconds(1));
            return last > 0 && form->priem_count == last;
        },
        std::chrono::seconds(90)));
    // What the line held before the port opened is purged by the open; everything after
    // it is read (a pty holds at most 64 KiB).
    EXPECT_GE(form->priem_count, 1000000 - 65536);
    EXPECT_LE(priem_pos, 20);
    EXPECT_EQ(form->Edit2->Text(), "Порт подключен.");
    EXPECT_FALSE(JobRunning());

    form->Memo1->SetText("after the flood");
    form->Button3->Click();
    ASSERT_TRUE(WaitForStatus("Текст полностью напечатан."));
}

TEST_F(Faults, AReplyAfterTheTimeOutReachesNoOne) {
    form->Memo1->SetText("one\r\ntwo\r\n");
    emu.emplace(std::vector<std::string>{"--delay", "150"});
    form->Button3->Click();
    ASSERT_TRUE(WaitUntil([&] { return emu->Received().size() >= 26; }));  // line 0's frame is out
    Ticks(3);
    ExpectEnded("Нет ответа от KKM.");
    test::Pump(std::chrono::milliseconds(400));  // the frame's reply comes now, to a closed port
    EXPECT_EQ(form->Edit2->Text(), "Нет ответа от KKM.");
    EXPECT_FALSE(JobRunning());
    form->Button3->Click();
    ASSERT_TRUE(WaitForStatus("Текст полностью напечатан."));
}

TEST_F(Faults, ADeviceHeldByAnotherProgramIsNotOpened) {
    emu.emplace();
    // Another program holds the port the way serial programs lock their devices.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::string device = std::string(std::getenv("XDG_CONFIG_HOME")) + "/veresk-print/ports/COM1";
    pid_t holder = ::fork();
    if (holder == 0) {
        int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
        char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
        [[maybe_unused]] ssize_t put = ::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    form->Button3->Click();
    EXPECT_EQ(form->Edit2->Text(), "Ошибка подключения СОМ порта.");
    EXPECT_EQ(emu->Received(), "");
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    form->Button3->Click();
    ASSERT_TRUE(WaitForStatus("Текст полностью напечатан.")) << "free again once the other program let go";
}

// The real program's start-up and end, in a process of its own, closed mid-job.
int RunShutdownProbe(const std::string& scenario) {
    std::vector<std::string> args = {VERESK_SHUTDOWN_PROBE, scenario};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -2;  // hung
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Shutdown, ClosingMidJobAndDuringAHandOverEndsAtOnce) {
    for (const char* scenario : {"mid-job", "in-hand-over"}) {
        VirtualRegister emu({"--delay", "100"});
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(RunShutdownProbe(scenario), 0) << scenario << " (-2: hung; above 128: a signal)";
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << scenario;
    }
}

// The line's settings as another program finds them.
std::optional<termios> SettingsOf(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    const bool read = fd >= 0 && ::tcgetattr(fd, &t) == 0;
    if (fd >= 0) ::close(fd);
    if (!read) return std::nullopt;
    return t;
}

TEST(Shutdown, EachSignalToEndMidJobOrInABoxEndsTheProgramAsClosingTheWindowDoes) {
    const std::string sample_job_bytes = "364";  // 14 lines of 26 bytes
    for (const auto& [scenario_name, signal] : {std::pair{"until-signalled", SIGTERM}, std::pair{"until-signalled", SIGINT},
                                                std::pair{"until-signalled", SIGHUP}, std::pair{"in-a-box", SIGTERM}}) {
        SCOPED_TRACE(std::string(scenario_name) + ", " + ::strsignal(signal));
        const bool in_a_box = std::string(scenario_name) == "in-a-box";
        VirtualRegister emu({"--delay", "100"});
        const std::string entry = std::string(std::getenv("XDG_CONFIG_HOME")) + "/veresk-print/ports/COM1";
        const std::string device = std::filesystem::canonical(entry).string();
        const std::string lock = "/run/lock/LCK.." + std::filesystem::path(device).filename().string();
        const auto before = SettingsOf(device);
        ASSERT_TRUE(before);

        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string program = VERESK_SHUTDOWN_PROBE, scenario = scenario_name;
        char* argv[] = {program.data(), scenario.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char said[16] = {};
        EXPECT_GT(::read(out[0], said, sizeof said - 1), 0);
        ::close(out[0]);
        EXPECT_STREQ(said, "running\n");
        if (!in_a_box) {
            ASSERT_TRUE(WaitUntil([&] { return emu.Received().size() >= 26; })) << "the job is under way";
        }
        const bool locked = std::filesystem::exists(lock);
        ::kill(pid, signal);
        int status = 0;
        const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(10));
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended) << "the program did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << " (4: the window was not closed)";
        const std::size_t sent = emu.Received().size();
        test::Pump(std::chrono::milliseconds(300));
        EXPECT_EQ(emu.Received().size(), sent) << "the job stopped";
        EXPECT_LT(sent, std::stoul(sample_job_bytes)) << "it ended midway";
        if (locked) {
            EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock file went with the program";
        } else {
            std::printf("no lock file was taken in /run/lock here: its removal not seen\n");
        }
        const auto after = SettingsOf(device);
        ASSERT_TRUE(after);
        EXPECT_EQ(cfgetospeed(&*after), cfgetospeed(&*before)) << "the line's settings are given back";
        EXPECT_EQ(after->c_lflag, before->c_lflag);
        EXPECT_EQ(after->c_iflag, before->c_iflag);
        EXPECT_TRUE(platform::SerialDevice::Open("\\\\.\\COM1")) << "the port is free";
    }
}

// ---- Bad input ----

class BadInput : public test::WindowTest {};

TEST_F(BadInput, PortTexts) {
    // Ports 3 and 255 exist here, on ptys of their own.
    test::PortOnPty com3(3), com255(255);
    struct Case {
        const char* text;
        const char* status;       // what Edit2 shows, or null for the standard error report
        const char* report;       // the report's text
    };
    const Case cases[] = {
        {"", nullptr, "'' is not a valid integer value."},
        {"abc", nullptr, "'abc' is not a valid integer value."},
        {" 3", "Порт подключен.", nullptr},       // leading blanks are allowed
        {"3 ", nullptr, "'3 ' is not a valid integer value."},
        {"+3", "Порт подключен.", nullptr},
        {"-1", "Ошибка подключения СОМ порта.", nullptr},
        {"0", "Ошибка подключения СОМ порта.", nullptr},
        {"255", "Порт подключен.", nullptr},
        {"256", "Ошибка подключения СОМ порта.", nullptr},  // not COM0: nothing past 255
        {"4294967297", nullptr, "'4294967297' is not a valid integer value."},  // past 32 bits
        {"\xB3", nullptr, "'\xB3' is not a valid integer value."},  // a letter that looks like a digit
    };
    auto* combo = test::Widget<QComboBox>(form->ComboBox1);
    form->Memo1->SetText("");  // no job starts; the port opens or not
    for (const Case& c : cases) {
        test::Retype(combo->lineEdit(), platform::qt::ToQt(c.text));
        form->Edit2->SetText("before");
        QString report;
        bool dialog_seen = false;
        test::WhenModal<QMessageBox>([&](QMessageBox* box) {
            if (box->icon() == QMessageBox::Critical && box->text().startsWith('\'')) report = box->text();
            else dialog_seen = true;
            box->button(QMessageBox::Ok)->click();
        });
        platform::Application::Instance()->Dispatch([&] { form->Button3Click(); });
        if (c.status) {
            EXPECT_EQ(form->Edit2->Text(), c.status) << "'" << c.text << "'";
            EXPECT_EQ(form->Edit1->Text(), std::string("COM ") + c.text);
            EXPECT_TRUE(dialog_seen) << "the empty memo's dialog came after the connect step";
        } else {
            EXPECT_EQ(platform::qt::FromQt(report), c.report) << "'" << c.text << "'";
            EXPECT_EQ(form->Edit2->Text(), "before") << "the status keeps its text";
            EXPECT_FALSE(form->port) << "no port is open";
        }
        QApplication::processEvents();
    }
    // A non-ASCII digit typed into the selector reaches the program as "?".
    test::Retype(combo->lineEdit(), QString::fromUtf16(u"\u0663"));
    EXPECT_EQ(port_nomer, "?");
}

// Whether some program holds the line (locked, as the program locks its port).
bool Held(const test::PortOnPty& port) {
    const int fd = ::open(port.pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool held = fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) ::close(fd);
    return held;
}

TEST_F(BadInput, OnlyPortsOneTo255OpenEvenWithAMappingPastThem) {
    // Past 255 the low bits would name a port that exists: 256 is 0, 257 is 1, 65791 is
    // 255 (and 65793 is 1 in 8 and 257 in 16 bits).
    const int numbers[] = {0, 1, 255, 256, 257, 65791, 65793};
    std::vector<std::unique_ptr<test::PortOnPty>> ports;
    for (int number : numbers) ports.push_back(std::make_unique<test::PortOnPty>(number));
    auto* combo = test::Widget<QComboBox>(form->ComboBox1);
    form->Memo1->SetText("");  // no job starts; the port opens or not
    for (std::size_t i = 0; i < std::size(numbers); ++i) {
        const int number = numbers[i];
        const bool opens = number >= 1 && number <= 255;
        test::Retype(combo->lineEdit(), QString::number(number));
        test::WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
        platform::Application::Instance()->Dispatch([&] { form->Button3Click(); });
        EXPECT_EQ(form->Edit2->Text(), opens ? "Порт подключен." : "Ошибка подключения СОМ порта.") << number;
        EXPECT_EQ(static_cast<bool>(form->port), opens) << number;
        for (std::size_t j = 0; j < ports.size(); ++j)
            EXPECT_EQ(Held(*ports[j]), opens && j == i) << "COM" << numbers[j] << " after COM" << number;
        form->port.reset();
        flag_port = false;
        QApplication::processEvents();
    }
}

// Drives the real open dialog with `path` and returns the error report's text, when one
// is expected (an answer waiting for a box that never comes would outlive this call).
QString LoadThroughTheMenu(TForm1& form, const std::filesystem::path& path, bool expect_report) {
    QString report;
    test::WhenModal<QFileDialog>([&, expect_report](QFileDialog* dialog) {
        if (expect_report) {
            test::WhenModal<QMessageBox>([&](QMessageBox* box) {
                report = box->text();
                box->button(QMessageBox::Ok)->click();
            });
        }
        dialog->selectFile(platform::qt::ToQtPath(path));
        static_cast<QDialog*>(dialog)->accept();
    });
    platform::Application::Instance()->Dispatch([&] { form.N2Click(); });
    test::Pump(std::chrono::milliseconds(20));
    return report;
}

// The bytes first to last, both included.
std::string Range(int first, int last) {
    std::string bytes;
    for (int byte = first; byte <= last; ++byte) bytes += static_cast<char>(byte);
    return bytes;
}

TEST_F(BadInput, Files) {
    test::TempDir dir;
    // Every byte value but NUL once, then a large binary file without breaks.
    const std::string every_byte = Range(0x01, 0xFF);
    const std::string every_byte_as_text = Range(0x01, 0x09) + "\r\n" + Range(0x0B, 0x0C) + "\r\n" + Range(0x0E, 0xFF);
    std::mt19937 random(7);
    std::string binary(70000, '\0');
    for (char& c : binary) {
        do c = static_cast<char>(random() % 255 + 1);
        while (c == '\r' || c == '\n');
    }
    struct Case {
        std::string name;
        std::string bytes;
        const char* report;  // null: loads
        std::string text;    // the memo's text afterwards, and what saving it writes
    };
    const Case cases[] = {
        {"fifty-mb.txt", std::string(50 * 1024 * 1024, 'x'), "Text exceeds memo capacity.", "kept"},
        {"every-byte.bin", every_byte, nullptr, every_byte_as_text},
        {"binary.bin", binary, nullptr, binary},
        {"cr-only.txt", "a\rb\rc", nullptr, "a\r\nb\r\nc"},
        {"utf8-bom.txt", "\xEF\xBB\xBF\xD0\x9F\xD1\x80\xD0\xB8", nullptr, "\xEF\xBB\xBF\xD0\x9F\xD1\x80\xD0\xB8"},
        {"utf16.txt", std::string("\xFF\xFE\x1F\x04\x40\x04", 6), nullptr, "\xFF\xFE\x1F\x04\x40\x04"},
    };
    for (const Case& c : cases) {
        auto path = dir / c.name;
        // (A folder cannot be picked: the dialog opens it instead; the platform test has it.)
        std::ofstream(path, std::ios::binary) << c.bytes;
        form->Memo1->SetText("kept");
        QString report = LoadThroughTheMenu(*form, path, c.report != nullptr);
        if (c.report) {
            QString expected = QString(c.report).replace("%s", platform::qt::ToQtPath(path));
            EXPECT_EQ(report, expected) << c.name;
        } else {
            EXPECT_EQ(report, QString()) << c.name;
        }
        EXPECT_EQ(form->Memo1->Text(), c.text) << c.name;
        if (!c.report) {
            // Saved again: the same bytes.
            auto again = dir / (c.name + ".saved");
            platform::WriteWholeFile(again, form->Memo1->Text());
            std::ifstream in(again, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text) << c.name;
        }
    }
}

TEST_F(BadInput, AFileUnreadableForANormalUser) {
    test::TempDir dir;
    auto path = dir / "secret.txt";
    std::ofstream(path, std::ios::binary) << "secret";
    std::filesystem::permissions(path, std::filesystem::perms::owner_write);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    // Root reads anything; the read is tried as a normal user, in a process of its own.
    pid_t child = ::fork();
    if (child == 0) {
        if (::getuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
        try {
            platform::ReadWholeFile(path);
            ::_exit(1);
        } catch (const platform::Exception& error) {
            ::_exit(error.Message() == "Cannot open file " + platform::PathText(path) ? 0 : 2);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(BadInput, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    auto* memo = test::Widget<platform::qt::MemoView>(form->Memo1);
    memo->setPlainText(QString::fromUtf16(u"\u4E2D\u00E9\U0001F600 ok"));
    EXPECT_EQ(form->Memo1->Text(), "??? ok");
    EXPECT_EQ(form->Memo1->Line(0), "??? ok");
}

// ---- Long runs ----

// A register of the test's own on a real pty, whose replies the test scripts job by job.
class ScriptedRegister {
public:
    enum class Mode { Complete, WrongFontReply, SilentFrame, AnyLastReply };

    explicit ScriptedRegister(serial_test::Pty& pty) : pty_(pty), thread_([this] { Serve(); }) {}
    ~ScriptedRegister() {
        stop_ = true;
        thread_.join();
    }
    // Before each job: how to answer it, counting its transmissions from 1. A job that
    // ended early left the register mid-line; like a register switched off and on, it
    // starts the next job afresh.
    void Next(Mode mode) {
        mode_ = mode;
        in_job_ = 0;
        restart_ = true;
    }
    int TransmissionsInJob() const { return in_job_; }

private:
    void Serve() {
        std::string pending;
        int frame_left = 0;
        bool want_font = false;
        while (!stop_) {
            pollfd fd{pty_.master(), POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0) continue;
            char buffer[256];
            ssize_t got = ::read(pty_.master(), buffer, sizeof buffer);
            if (restart_.exchange(false)) {
                frame_left = 0;
                want_font = false;
            }
            for (ssize_t i = 0; i < got; ++i) {
                auto byte = static_cast<unsigned char>(buffer[i]);
                bool complete = false;
                if (frame_left > 0) {
                    complete = --frame_left == 0;
                } else if (want_font) {
                    want_font = false;
                    frame_left = 24;
                    complete = true;
                } else if (byte == 0x99) {
                    want_font = true;
                    complete = true;
                }
                if (complete) Answer(++in_job_);
            }
        }
    }
    void Answer(int transmission) {
        char reply = 'o';
        switch (mode_.load()) {
            case Mode::Complete: break;
            case Mode::WrongFontReply: if (transmission == 2) reply = 'x'; break;
            case Mode::SilentFrame: if (transmission == 3) return; break;
            case Mode::AnyLastReply: if (transmission == 6) reply = '\0'; break;
        }
        [[maybe_unused]] ssize_t put = ::write(pty_.master(), &reply, 1);
    }

    serial_test::Pty& pty_;
    std::atomic<Mode> mode_{Mode::Complete};
    std::atomic<int> in_job_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> restart_{false};
    std::thread thread_;
};

int CountEntries(const char* folder) {
    int count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

long ResidentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

class LongRun : public Faults {};

TEST_F(LongRun, TenThousandJobsLeaveNoDescriptorThreadOrMemoryBehind) {
    const char* override_jobs = std::getenv("VERESK_LONG_RUN_JOBS");
    const int jobs = override_jobs ? std::atoi(override_jobs) : 10000;
    test::PortOnPty line(1);
    ScriptedRegister peer(line.pty);
    form->Memo1->SetText("first\r\nsecond\r\n");
    // Counted once the program is warm (a tenth of the jobs in): Qt and the font machinery
    // still open and close descriptors of their own early on. A leak only ever grows.
    int descriptors = 0;
    int threads = 0;
    [[maybe_unused]] long warm_memory = 0;

    using Mode = ScriptedRegister::Mode;
    for (int job = 0; job < jobs; ++job) {
        const int kind = job % 5;
        peer.Next(kind == 1 ? Mode::WrongFontReply : kind == 2 || kind == 3 ? Mode::SilentFrame
                 : kind == 4 ? Mode::AnyLastReply : Mode::Complete);
        form->Button3->Click();
        if (kind == 2 || kind == 3) {
            ASSERT_TRUE(WaitUntil([&] { return peer.TransmissionsInJob() >= 3 && flag_com_stroka; })) << "job " << job;
            if (kind == 2) {
                Ticks(3);  // the time-out
            } else {
                peer.Next(Mode::Complete);
                form->Button3->Click();  // "Печать" again during the job: afresh from line 0
            }
        }
        ASSERT_TRUE(WaitUntil([&] { return !JobRunning(); })) << "job " << job << " kind " << kind;
        const char* expected = kind == 1 || kind == 2 ? "Нет ответа от KKM." : "Текст полностью напечатан.";
        ASSERT_EQ(form->Edit2->Text(), expected) << "job " << job;
        ASSERT_FALSE(form->port);
        if (job == jobs / 10) {
            threads = CountEntries("/proc/self/task");
            descriptors = CountEntries("/proc/self/fd");
            warm_memory = ResidentKilobytes();
        }
    }
    // The last receive thread ends on its own, a moment after its port: give it that moment.
    EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/task") <= threads; }))
        << CountEntries("/proc/self/task") << " threads, " << threads << " when warm";
    EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/fd") <= descriptors; }))
        << CountEntries("/proc/self/fd") << " descriptors, " << descriptors << " when warm";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory aside on purpose; there the leak checker speaks instead.
    EXPECT_LT(ResidentKilobytes() - warm_memory, 2048) << "kilobytes grown after the first tenth";
#endif
}

}  // namespace
