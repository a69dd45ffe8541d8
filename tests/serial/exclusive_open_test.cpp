// Kept out as serial programs expect: the lock file that terminal programs take, and
// never the terminal the program itself runs on.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device_fixture.h"
#include "platform/posix/uucp_lock.h"
#include "pty.h"

namespace {

using platform::SerialDevice;
using platform::posix::kLockDir;
using platform::posix::LockFileName;
using platform::posix::UucpLock;
using serial_test::Fd;
using serial_test::InChild;
using serial_test::kName;
using serial_test::Pty;
using serial_test::DeviceTest;

std::string PidText(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

std::optional<std::string> Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A process that stays alive until the object goes.
class LiveProcess {
public:
    LiveProcess() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[1]);
            char c;
            [[maybe_unused]] const ssize_t n = ::read(fds[0], &c, 1);
            ::_exit(0);
        }
        ::close(fds[0]);
        release_ = Fd(fds[1]);
    }
    ~LiveProcess() { End(); }
    pid_t pid() const { return pid_; }
    void End() {
        release_.reset();
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    Fd release_;
};

// The id of a process that has ended (and been reaped).
pid_t GonePid() {
    LiveProcess process;
    const pid_t pid = process.pid();
    process.End();
    return pid;
}

class LockFile : public DeviceTest {
protected:
    void SetUp() override {
        if (!std::filesystem::is_directory(std::string(kLockDir)))
            GTEST_SKIP() << kLockDir << " is missing here: the port opens without a lock file";
        ASSERT_FALSE(std::filesystem::exists(lock_)) << lock_ << " is left over";
    }
    void TearDown() override { std::filesystem::remove(lock_); }

    const std::string lock_ =
        std::string(kLockDir) + "/" + LockFileName(std::filesystem::canonical(device_).string());
};

TEST_F(LockFile, IsOursWhileThePortIsOpenAndGoneAfterClose) {
    for (bool byClose : {true, false}) {
        SCOPED_TRACE(byClose ? "Close()" : "destructor");
        auto device = SerialDevice::Open(kName);
        ASSERT_TRUE(device);
        EXPECT_EQ(Contents(lock_), PidText(::getpid())) << "ten digits and a newline";
        struct stat st {};
        ASSERT_EQ(::stat(lock_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << "others read who holds it";
        EXPECT_FALSE(std::filesystem::exists(std::string(kLockDir) + "/LCK..COM5")) << "named after the device";

        EXPECT_EQ(SerialDevice::Open(kName), nullptr);
        EXPECT_EQ(Contents(lock_), PidText(::getpid())) << "a refused open leaves the holder's lock alone";
        if (byClose) {
            device->Close();
        } else {
            device.reset();
        }
        EXPECT_FALSE(std::filesystem::exists(lock_));
    }
}

TEST_F(LockFile, ALiveHolderKeepsUsOutAndWhenItIsGoneItsLockIsTakenOver) {
    LiveProcess holder;
    ASSERT_GT(holder.pid(), 0);
    Put(lock_, PidText(holder.pid()));
    EXPECT_EQ(SerialDevice::Open(kName), nullptr);
    EXPECT_EQ(Contents(lock_), PidText(holder.pid()));

    holder.End();
    auto device = SerialDevice::Open(kName);
    EXPECT_TRUE(device) << "the holder is gone";
    EXPECT_EQ(Contents(lock_), PidText(::getpid()));
}

// Each form that lock files are written in, of a live process and of one that has ended.
// Only a lock that plainly names an ended process is taken over; one that cannot be read,
// or that is in no form we know, keeps the device held however old it is.
TEST_F(LockFile, WhatALockFileSays) {
    const pid_t gone = GonePid();
    LiveProcess live;
    const auto binary = [](pid_t pid) {
        const std::int32_t value = pid;
        return std::string(reinterpret_cast<const char*>(&value), sizeof value);
    };
    const auto forms = [](pid_t pid) {
        const std::string digits = std::to_string(pid);
        return std::vector<std::pair<const char*, std::string>>{
            {"ten characters, blank-padded", PidText(pid)},
            {"digits alone", digits},
            {"digits and a newline", digits + "\n"},
            {"ten characters, zero-padded", std::string(10 - digits.size(), '0') + digits + "\n"},
            {"with its program and user", digits + " minicom alice\n"},
            {"blank-padded, with its program and user", PidText(pid).substr(0, 10) + " cu uucp\n"},
            {"a tab before its program", digits + "\tpicocom\n"},
        };
    };
    struct Case {
        std::string what;
        std::string text;
        bool opens;
    };
    std::vector<Case> cases;
    for (const auto& [form, text] : forms(gone)) cases.push_back({std::string(form) + ", ended", text, true});
    for (const auto& [form, text] : forms(live.pid())) cases.push_back({std::string(form) + ", live", text, false});
    cases.push_back({"a binary int, ended", binary(gone), true});
    cases.push_back({"a binary int, live", binary(live.pid()), false});
    for (const char* unknown : {"", "\n", "garbage\n", "123abc\n", "0\n", "-5\n", "99999999999\n", "4194305\n",
                                "12 34\n56\n", "12\x01\n"})
        cases.push_back({"in no form we know: \"" + std::string(unknown) + "\"", unknown, false});
    cases.push_back({"an ended process, then more than a lock file holds",
                     std::to_string(gone) + " " + std::string(200, 'x') + "\n", false});

    for (const auto& c : cases) {
        Put(lock_, c.text);
        // Age makes no difference: a lock that names no process is never litter to us.
        const timeval hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimes(lock_.c_str(), hourAgo), 0);
        auto device = SerialDevice::Open(kName);
        EXPECT_EQ(device != nullptr, c.opens) << c.what;
        if (device) {
            EXPECT_EQ(Contents(lock_), PidText(::getpid())) << c.what << ": taken over";
        } else {
            EXPECT_EQ(Contents(lock_), c.text) << c.what << ": left alone";
        }
        device.reset();
        std::filesystem::remove(lock_);
    }
}

// What is not a plain file is not read through, and is never removed: a link to an ended
// process's lock, a FIFO that would block a reader for good, a folder.
TEST_F(LockFile, WhatIsNoPlainFileHoldsTheDevice) {
    serial_test::TempDir elsewhere;
    const std::string deadLock = elsewhere.path() + "/dead";
    const std::string deadText = PidText(GonePid());
    Put(deadLock, deadText);
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to an ended process's lock", [&] { serial_test::MakeSymlink(deadLock, lock_); }},
        {"a dangling link", [&] { serial_test::MakeSymlink(elsewhere.path() + "/none", lock_); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock_.c_str(), 0644), 0); }},
        {"a folder", [&] { ASSERT_EQ(::mkdir(lock_.c_str(), 0755), 0); }},
    };
    for (const auto& c : cases) {
        c.plant();
        EXPECT_EQ(SerialDevice::Open(kName), nullptr) << c.what;
        struct stat st {};
        EXPECT_EQ(::lstat(lock_.c_str(), &st), 0) << c.what << ": left in place";
        EXPECT_EQ(Contents(deadLock), deadText) << c.what << ": what a link names is left alone";
        std::filesystem::remove(lock_);
    }
}

// No lock file can be made: the port is still usable, and a live holder's lock that we
// can read still keeps us out.
TEST(LockFolder, MissingOrNotOursToWrite) {
    UucpLock::Outcome outcome{};
    UucpLock lock = UucpLock::Take("/dev/ttyS0", outcome, "/nonexistent/lock");
    EXPECT_EQ(outcome, UucpLock::Outcome::NotAvailable);

    serial_test::TempDir dir;
    LiveProcess holder;
    const std::string held = "/dev/ttyS0", free = "/dev/ttyS1";
    Put(dir.path() + "/" + LockFileName(held), PidText(holder.pid()));
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    // As a user who may not write there (root may write anywhere, so it becomes nobody).
    // The folder is entered before that: nobody may not pass the folders above it.
    const int result = InChild([&] {
        const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return 11;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 10;
        if (::fchdir(folder) != 0) return 11;
        UucpLock::Outcome seen{};
        UucpLock::Take(held, seen, ".");
        if (seen != UucpLock::Outcome::Held) return 1;
        UucpLock::Take(free, seen, ".");
        if (seen != UucpLock::Outcome::NotAvailable) return 2;
        return 0;
    });
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(result, 0) << "1: a live holder not honoured; 2: a free device refused; 10: cannot drop root; "
                            "11: cannot enter the folder";
}

// In a session of its own with the pty as its terminal, as the program is when started
// from a shell: that terminal is refused by any name, another pty is not.
TEST_F(DeviceTest, OurOwnTerminalIsNoPort) {
    Pty other;
    const std::string own = device_;
    const std::string entry = EntryPath(5);
    const std::string otherEntry = EntryPath(6);
    serial_test::MakeSymlink(other.slavePath(), otherEntry);
    auto settings = [&] {
        termios t{};
        const Fd fd(::open(own.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        EXPECT_EQ(::tcgetattr(fd.get(), &t), 0);
        return t;
    };
    const termios before = settings();
    enum Way { Controlling, ThroughDevTty, StandardInput };
    for (Way way : {Controlling, ThroughDevTty, StandardInput}) {
        SCOPED_TRACE(way);
        PointEntryAt(way == ThroughDevTty ? "/dev/tty" : own);
        const int result = InChild([&] {
            if (::setsid() < 0) return 10;
            const int fd = ::open(own.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0) return 11;
            if (way == StandardInput) {
                if (::dup2(fd, STDIN_FILENO) < 0) return 12;
            } else if (::ioctl(fd, TIOCSCTTY, 0) != 0) {
                return 13;
            }
            if (SerialDevice::Open(kName)) return 1;
            if (!SerialDevice::Open("\\\\.\\COM6")) return 2;
            return 0;
        });
        EXPECT_EQ(result, 0) << "1: our terminal opened; 2: another pty refused; 10 and up: no session";
    }
    const termios after = settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal was left as it was";
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

}  // namespace
