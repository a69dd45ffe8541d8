#include "platform/comm.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>

#include "device_fixture.h"
#include "pty.h"

#include "../serial_wait.h"

namespace {

using namespace std::chrono_literals;
using platform::LineSettings;
using platform::SerialDevice;
using platform::WaitResult;
using serial_test::Bytes;
using serial_test::Fd;
using serial_test::InChild;
using serial_test::kDeadline;
using serial_test::kName;
using serial_test::Line;
using serial_test::MakeSymlink;
using serial_test::OpenDescriptorCount;
using serial_test::Pattern;
using serial_test::Pty;
using serial_test::ScopedEnv;
using serial_test::DeviceTest;
using serial_test::PtyTest;
using serial_test::TempDir;

::testing::AssertionResult SameBytes(const Bytes& got, const Bytes& want) {
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    if (diff.first == got.end() && diff.second == want.end()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << "; first difference at offset " << (diff.first - got.begin());
}

std::optional<WaitResult> WaitReturns(SerialDevice& device) { return serial_wait::WaitReturns(device, kDeadline); }

std::optional<WaitResult> ResultWithin(std::future<WaitResult>& waiting) {
    if (waiting.wait_for(kDeadline) != std::future_status::ready) return std::nullopt;
    return waiting.get();
}

Bytes ReadExactly(SerialDevice& device, std::size_t size) {
    Bytes data;
    while (data.size() < size) {
        if (WaitReturns(device) != WaitResult::Received) break;
        std::uint32_t queued = 0;
        if (!device.QueuedCount(queued)) break;
        Bytes buf(std::max<std::uint32_t>(queued, 1));
        std::uint32_t got = 0;
        if (!device.Read(buf.data(), static_cast<std::uint32_t>(buf.size()), got)) break;
        data.insert(data.end(), buf.begin(), buf.begin() + got);
    }
    return data;
}

bool SameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

TEST_F(PtyTest, EveryByteValuePassesUnchangedBothWays) {
    auto device = OpenConfigured();
    ASSERT_TRUE(device);
    Bytes up(256), down(256);
    for (int i = 0; i < 256; ++i) {
        up[i] = static_cast<unsigned char>(i);
        down[i] = static_cast<unsigned char>(255 - i);
    }

    pty_.PeerWrite(up);
    EXPECT_TRUE(SameBytes(ReadExactly(*device, up.size()), up));

    // Had the line echoed the peer's bytes, they would arrive ahead of ours.
    ASSERT_TRUE(device->Write(down.data(), static_cast<std::uint32_t>(down.size())));
    EXPECT_TRUE(SameBytes(pty_.PeerRead(down.size()), down));
}

// A line the way a terminal leaves it, with everything a raw line must not have.
termios Cooked(termios t, tcflag_t softwareFlow, tcflag_t hardwareFlow) {
    t.c_iflag |= IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL;
    t.c_iflag = (t.c_iflag & ~(IXON | IXOFF | IXANY)) | softwareFlow;
    t.c_oflag |= OPOST | ONLCR | OCRNL;
    t.c_lflag |= ICANON | ECHO | ECHONL | ISIG | IEXTEN;
    t.c_cflag = (t.c_cflag & ~(CLOCAL | CSTOPB | CRTSCTS)) | CSTOPB | hardwareFlow;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 5;
    cfsetspeed(&t, B38400);
    return t;
}

void ExpectRaw4800(const termios& t, tcflag_t hardwareFlow) {
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B4800));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_iflag & (IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & (OPOST | ONLCR | OCRNL), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u) << "0x11 and 0x13 are data";
    EXPECT_EQ(t.c_cflag & CRTSCTS, hardwareFlow);
}

TEST_F(PtyTest, SetSettingsMakesARawLineWithoutXonXoffAndKeepsHardwareFlowControl) {
    const termios initial = pty_.SlaveTermios();
    const struct {
        const char* what;
        tcflag_t softwareFlow;
        tcflag_t hardwareFlow;
    } flows[] = {
        {"no flow control", 0, 0},
        {"XON/XOFF", IXON | IXOFF, 0},
        {"XON/XOFF, any byte restarts, RTS/CTS", IXON | IXOFF | IXANY, CRTSCTS},
        {"RTS/CTS", 0, CRTSCTS},
    };
    enum class Native { Empty, WrongSize, FromGetSettings };
    for (const auto& flow : flows) {
        for (Native native : {Native::Empty, Native::WrongSize, Native::FromGetSettings}) {
            SCOPED_TRACE(std::string(flow.what) + ", native " + std::to_string(static_cast<int>(native)));
            pty_.SetSlaveTermios(Cooked(initial, flow.softwareFlow, flow.hardwareFlow));
            auto device = SerialDevice::Open(kName);
            ASSERT_TRUE(device);
            LineSettings settings;
            if (native == Native::FromGetSettings) {
                ASSERT_TRUE(device->GetSettings(settings));
            }
            if (native == Native::WrongSize) settings.native = {1, 2, 3};
            settings.BaudRate = 4800;
            settings.ByteSize = 8;
            settings.Parity = 0;
            settings.StopBits = 0;
            EXPECT_TRUE(device->SetSettings(settings));
            ExpectRaw4800(pty_.SlaveTermios(), flow.hardwareFlow);
        }
    }
}

TEST_F(PtyTest, HardwareFlowControlComesFromTheDriverNotFromAnOldNative) {
    termios t = pty_.SlaveTermios();
    t.c_cflag |= CRTSCTS;
    t.c_iflag |= IXON | IXOFF;
    pty_.SetSlaveTermios(t);
    auto device = SerialDevice::Open(kName);
    ASSERT_TRUE(device);
    LineSettings settings;
    ASSERT_TRUE(device->GetSettings(settings));

    t.c_cflag &= ~CRTSCTS;
    pty_.SetSlaveTermios(t);
    settings.BaudRate = 4800;
    ASSERT_TRUE(device->SetSettings(settings));
    EXPECT_EQ(pty_.SlaveTermios().c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(pty_.SlaveTermios().c_iflag & (IXON | IXOFF), 0u);
}

// Left with XON/XOFF on, the line would swallow 0x11 and 0x13 from the register, and
// after a 0x13 it would send nothing more, to this open or the next, until a 0x11 came.
TEST_F(PtyTest, XonAndXoffAreDataOnALineLeftAsTheKernelBootsIt) {
    const termios booted = serial_test::AsBootedWithXonXoff(pty_.SlaveTermios());
    for (int job = 0; job < 3; ++job) {
        SCOPED_TRACE("open number " + std::to_string(job + 1));
        pty_.SetSlaveTermios(booted);
        // A 0x13 while nobody had the line open: the driver took it for XOFF and stopped.
        pty_.PeerWrite({0x13});
        std::this_thread::sleep_for(20ms);
        auto device = OpenConfigured();
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->Purge());
        const Bytes first = Pattern(24, static_cast<unsigned>(job) + 3);
        ASSERT_TRUE(device->Write(first.data(), static_cast<std::uint32_t>(first.size())));
        EXPECT_TRUE(SameBytes(pty_.PeerRead(first.size()), first)) << "output stopped by the XOFF before the open";
        pty_.PeerWrite({0x13});
        EXPECT_TRUE(SameBytes(ReadExactly(*device, 1), {0x13}));
        const Bytes frame = Pattern(24, static_cast<unsigned>(job) + 7);
        ASSERT_TRUE(device->Write(frame.data(), static_cast<std::uint32_t>(frame.size())));
        EXPECT_TRUE(SameBytes(pty_.PeerRead(frame.size()), frame)) << "output stopped after a 0x13";
        pty_.PeerWrite({0x11, 0x13, 0x13, 0x11});
        EXPECT_TRUE(SameBytes(ReadExactly(*device, 4), {0x11, 0x13, 0x13, 0x11}));
        // Ends on a 0x13, so the next open starts after one.
        pty_.PeerWrite({0x13});
        EXPECT_TRUE(SameBytes(ReadExactly(*device, 1), {0x13}));
    }
}

TEST_F(PtyTest, GetSettingsReportsTheLine) {
    termios t = pty_.SlaveTermios();
    cfsetspeed(&t, B1200);
    t.c_cflag |= CSTOPB;
    pty_.SetSlaveTermios(t);
    auto device = SerialDevice::Open(kName);
    ASSERT_TRUE(device);

    LineSettings got;
    ASSERT_TRUE(device->GetSettings(got));
    EXPECT_EQ(got.BaudRate, 1200u);
    EXPECT_EQ(got.ByteSize, 8);
    EXPECT_EQ(got.Parity, 0);
    EXPECT_EQ(got.StopBits, 2);
    ASSERT_EQ(got.native.size(), sizeof(termios));
    termios native;
    std::memcpy(&native, got.native.data(), sizeof native);
    EXPECT_TRUE(SameTermios(native, pty_.SlaveTermios()));

    for (const LineSettings& want : {Line(9600, 8, 0, 0), Line(4800, 8, 0, 2), Line(115200, 8, 0, 0)}) {
        ASSERT_TRUE(device->SetSettings(want));
        ASSERT_TRUE(device->GetSettings(got));
        EXPECT_EQ(got.BaudRate, want.BaudRate);
        EXPECT_EQ(got.StopBits, want.StopBits);
    }
}

TEST_F(PtyTest, RefusesSettingsOutsideWhatItKnowsAndLeavesTheLineAlone) {
    auto device = SerialDevice::Open(kName);
    ASSERT_TRUE(device);
    const termios before = pty_.SlaveTermios();
    const struct {
        const char* what;
        LineSettings settings;
    } cases[] = {
        {"baud 0", Line(0)},
        {"baud 14400", Line(14400)},
        {"baud 12345", Line(12345)},
        {"4-bit bytes", Line(4800, 4)},
        {"9-bit bytes", Line(4800, 9)},
        {"parity 5", Line(4800, 8, 5)},
        {"one and a half stop bits", Line(4800, 8, 0, 1)},
        {"stop bits 3", Line(4800, 8, 0, 3)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(device->SetSettings(c.settings)) << c.what;
        EXPECT_TRUE(SameTermios(pty_.SlaveTermios(), before)) << c.what;
    }
}

TEST_F(PtyTest, ReportsSettingsTheDriverDidNotTake) {
    // A pty carries only 8-bit bytes without parity, and tcsetattr succeeds regardless.
    // Only a pty: a UART and a USB adapter take these (tests/vm shows it on both).
    auto device = SerialDevice::Open(kName);
    ASSERT_TRUE(device);
    for (const LineSettings& s : {Line(4800, 7), Line(4800, 8, 1), Line(4800, 8, 2), Line(4800, 8, 3),
                                  Line(4800, 8, 4)})
        EXPECT_FALSE(device->SetSettings(s)) << int(s.ByteSize) << " bits, parity " << int(s.Parity);
    EXPECT_TRUE(device->SetSettings(Line()));
}

TEST_F(PtyTest, OpenFailsCleanlyOnWhatIsNotAFreeTerminal) {
    const std::string file = config_.path() + "/receipt.txt";
    std::ofstream(file) << "keep me";
    const struct {
        const char* what;
        std::string target;
        const char* name;
    } cases[] = {
        {"entry leads nowhere", config_.path() + "/missing", kName},
        {"regular file", file, kName},
        {"device that is not a terminal", "/dev/null", kName},
        {"directory", config_.path(), kName},
        {"name without the device prefix", pty_.slavePath(), "COM5"},
        {"name with a leading zero", pty_.slavePath(), "\\\\.\\COM05"},
    };
    for (const auto& c : cases) {
        PointEntryAt(c.target);
        const int before = OpenDescriptorCount();
        EXPECT_EQ(SerialDevice::Open(c.name), nullptr) << c.what;
        EXPECT_EQ(OpenDescriptorCount(), before) << c.what;
    }
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    EXPECT_FALSE(std::filesystem::exists(config_.path() + "/missing"));
}

TEST_F(DeviceTest, SecondOpenOfTheSameDeviceFailsUntilTheFirstIsGone) {
    PointEntryAt(device_, 6);
    auto first = SerialDevice::Open(kName);
    ASSERT_TRUE(first);
    const int before = OpenDescriptorCount();
    EXPECT_EQ(SerialDevice::Open(kName), nullptr);
    EXPECT_EQ(SerialDevice::Open("\\\\.\\COM6"), nullptr) << "same device under another name";
    EXPECT_EQ(OpenDescriptorCount(), before);
    first.reset();
    EXPECT_NE(SerialDevice::Open("\\\\.\\COM6"), nullptr);
}

TEST_F(DeviceTest, AnotherProcessHoldingTheLockKeepsUsOut) {
    int readyPipe[2], releasePipe[2];
    ASSERT_EQ(::pipe2(readyPipe, O_CLOEXEC), 0);
    Fd readyRead(readyPipe[0]), readyWrite(readyPipe[1]);
    ASSERT_EQ(::pipe2(releasePipe, O_CLOEXEC), 0);
    Fd releaseRead(releasePipe[0]), releaseWrite(releasePipe[1]);
    const std::string slave = device_;

    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
        char c = 'r';
        if (::write(readyPipe[1], &c, 1) != 1) ::_exit(2);
        ::close(releasePipe[1]);
        [[maybe_unused]] const ssize_t n = ::read(releasePipe[0], &c, 1);  // until the parent lets go
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    readyWrite.reset();
    char c = 0;
    const bool childHoldsLock = ::read(readyRead.get(), &c, 1) == 1;

    EXPECT_TRUE(childHoldsLock);
    EXPECT_EQ(SerialDevice::Open(kName), nullptr);

    releaseWrite.reset();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(SerialDevice::Open(kName), nullptr);
}

TEST_F(DeviceTest, KeepsOutProgramsThatDoNotLockUntilClosed) {
    // Root passes TIOCEXCL, so the stranger must be an ordinary user.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chmod(device_.c_str(), 0666), 0);
    }
    const std::string slave = device_;
    auto strangerOpens = [&] {
        return InChild([&] {
            if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                return 3;
            const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd >= 0) return 0;
            return errno == EBUSY ? 1 : 2;
        });
    };
    auto device = SerialDevice::Open(kName);
    ASSERT_TRUE(device);
    EXPECT_EQ(strangerOpens(), 1) << "0 opened, 1 busy, 2 other error, 3 cannot drop root";
    device->Close();
    EXPECT_EQ(strangerOpens(), 0) << "0 opened, 1 busy, 2 other error, 3 cannot drop root";
}

TEST_F(PtyTest, WaitNeedsArmingAndReportsBytesAlreadyQueued) {
    auto device = SerialDevice::Open(kName);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->SetSettings(Line()));
    EXPECT_EQ(WaitReturns(*device), WaitResult::Failed);

    ASSERT_TRUE(device->ArmReceiveEvent());
    pty_.PeerWrite({'A', 'C', 'K'});
    EXPECT_TRUE(SameBytes(ReadExactly(*device, 3), {'A', 'C', 'K'}));
}

TEST_F(DeviceTest, CloseEndsAWaitOnAnotherThread) {
    const std::chrono::microseconds delays[] = {0us, 100us, 1ms, 20ms};
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        auto device = OpenConfigured();
        ASSERT_TRUE(device);
        EXPECT_EQ(serial_wait::CloseDuringWait(*device, delays[i % std::size(delays)], kDeadline), WaitResult::Closed);
        EXPECT_EQ(device->Wait(), WaitResult::Closed);
    }
}

TEST_F(PtyTest, EveryCallFailsAfterClose) {
    auto device = OpenConfigured();
    ASSERT_TRUE(device);
    device->Close();
    device->Close();
    LineSettings settings;
    std::uint32_t count = 0, got = 0;
    unsigned char buf[4] = {1, 2, 3, 4};
    const struct {
        const char* what;
        std::function<bool()> call;
    } calls[] = {
        {"GetSettings", [&] { return device->GetSettings(settings); }},
        {"SetSettings", [&] { return device->SetSettings(Line()); }},
        {"Purge", [&] { return device->Purge(); }},
        {"ArmReceiveEvent", [&] { return device->ArmReceiveEvent(); }},
        {"QueuedCount", [&] { return device->QueuedCount(count); }},
        {"Read", [&] { return device->Read(buf, sizeof buf, got); }},
        {"Write", [&] { return device->Write(buf, sizeof buf); }},
        {"Write of nothing", [&] { return device->Write(buf, 0); }},
    };
    for (const auto& c : calls) EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(device->Wait(), WaitResult::Closed);
}

TEST_F(PtyTest, ReopensAtOnceAfterClose) {
    const int before = OpenDescriptorCount();
    for (int i = 0; i < 200; ++i) {
        auto device = SerialDevice::Open(kName);
        ASSERT_TRUE(device) << "open number " << i;
        ASSERT_TRUE(device->ArmReceiveEvent());
        if (i % 4 == 0) {
            auto waiting = std::async(std::launch::async, [&] { return device->Wait(); });
            device->Close();
            ASSERT_EQ(ResultWithin(waiting), WaitResult::Closed);
        } else if (i % 2 == 0) {
            device->Close();
        }
        // Odd rounds leave it to the destructor.
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
}

// Only a pty: there the far end closing is a hang-up. On a UART it is not (no modem
// lines go down), so the real-UART suite has no such case.
TEST_F(PtyTest, HangUpGivesFailedEveryTimeWithoutSpinning) {
    for (bool duringWait : {true, false}) {
        SCOPED_TRACE(duringWait ? "hang-up during a wait" : "hang-up before the wait");
        Pty pty;
        PointEntryAt(pty.slavePath());
        auto device = OpenConfigured();
        ASSERT_TRUE(device);
        if (duringWait) {
            auto waiting = std::async(std::launch::async, [&] { return device->Wait(); });
            std::this_thread::sleep_for(20ms);
            pty.CloseMaster();
            EXPECT_EQ(ResultWithin(waiting), WaitResult::Failed);
        } else {
            pty.CloseMaster();
        }
        // A Wait that spun on the hung-up descriptor would never come back.
        for (int i = 0; i < 100; ++i) ASSERT_EQ(WaitReturns(*device), WaitResult::Failed) << "wait " << i;

        unsigned char buf[8] = {};
        std::uint32_t got = 0, count = 0;
        EXPECT_FALSE(device->Read(buf, sizeof buf, got));
        EXPECT_FALSE(device->QueuedCount(count));
        EXPECT_FALSE(device->Write(buf, sizeof buf));
        device->Close();
        EXPECT_EQ(device->Wait(), WaitResult::Closed);
    }
}

TEST_F(PtyTest, HangUpWithOutputStillPendingFailsTheWaitAndLaterWrites) {
    auto device = OpenConfigured();
    ASSERT_TRUE(device);
    const Bytes stream = Pattern(256 * 1024);
    ASSERT_TRUE(device->Write(stream.data(), static_cast<std::uint32_t>(stream.size())));
    auto waiting = std::async(std::launch::async, [&] { return device->Wait(); });
    pty_.CloseMaster();
    EXPECT_EQ(ResultWithin(waiting), WaitResult::Failed);
    EXPECT_EQ(WaitReturns(*device), WaitResult::Failed);
    EXPECT_FALSE(device->Write(stream.data(), 16));
}

class QueueFullTest : public PtyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QueueFullTest, WritesWhileThePeerIsNotReadingNeitherBlockNorLoseBytes) {
    const bool waiterFirst = GetParam();
    auto device = OpenConfigured();
    ASSERT_TRUE(device);
    // Several times what the pty holds, so most of it waits in the device.
    const Bytes stream = Pattern(256 * 1024);
    std::future<WaitResult> waiting;
    auto startWaiter = [&] { waiting = std::async(std::launch::async, [&] { return device->Wait(); }); };
    if (waiterFirst) {
        startWaiter();
        std::this_thread::sleep_for(20ms);
    }

    auto writing = std::async(std::launch::async, [&] {
        Bytes chunk(4096);
        for (std::size_t at = 0; at < stream.size(); at += chunk.size()) {
            std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), chunk.size(), chunk.begin());
            if (!device->Write(chunk.data(), static_cast<std::uint32_t>(chunk.size()))) return false;
            std::fill(chunk.begin(), chunk.end(), 0xEE);  // the caller's buffer is free again
        }
        return true;
    });
    EXPECT_EQ(writing.wait_for(kDeadline), std::future_status::ready) << "Write blocked";
    if (!waiterFirst) startWaiter();

    const Bytes got = pty_.PeerRead(stream.size());  // also frees a writer stuck in the driver
    EXPECT_TRUE(writing.get());
    EXPECT_TRUE(SameBytes(got, stream));

    device->Close();
    EXPECT_EQ(ResultWithin(waiting), WaitResult::Closed);
}

INSTANTIATE_TEST_SUITE_P(WaiterBeforeOrAfter, QueueFullTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WaiterFirst" : "WaiterAfter"; });

TEST_F(PtyTest, InputLeftUnreadDoesNotHoldUpOutput) {
    auto device = OpenConfigured();
    ASSERT_TRUE(device);
    const Bytes stream = Pattern(256 * 1024, 4);
    ASSERT_TRUE(device->Write(stream.data(), static_cast<std::uint32_t>(stream.size())));
    pty_.PeerWrite({0x05});

    // Every Wait now has input to report at once; output must still move.
    std::atomic<bool> done{false};
    auto waiting = std::async(std::launch::async, [&] {
        while (!done && device->Wait() == WaitResult::Received) {
        }
    });
    const Bytes got = pty_.PeerRead(stream.size());
    done = true;
    EXPECT_TRUE(SameBytes(got, stream));
    device->Close();
    EXPECT_EQ(waiting.wait_for(kDeadline), std::future_status::ready);
}

TEST_F(PtyTest, PurgeDropsQueuedInputAndUnsentOutput) {
    auto device = OpenConfigured();
    ASSERT_TRUE(device);

    pty_.PeerWrite(Pattern(100, 2));
    std::uint32_t queued = 0;
    for (const auto until = std::chrono::steady_clock::now() + kDeadline;
         device->QueuedCount(queued) && queued < 100 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(queued, 100u);
    ASSERT_TRUE(device->Purge());
    ASSERT_TRUE(device->QueuedCount(queued));
    EXPECT_EQ(queued, 0u);

    const Bytes stream = Pattern(256 * 1024, 3);
    ASSERT_TRUE(device->Write(stream.data(), static_cast<std::uint32_t>(stream.size())));
    ASSERT_TRUE(device->Purge());
    const Bytes marker = {'-', '-', 'a', 'f', 't', 'e', 'r', ' ', 'p', 'u', 'r', 'g', 'e', '-', '-'};
    ASSERT_TRUE(device->Write(marker.data(), static_cast<std::uint32_t>(marker.size())));
    auto waiting = std::async(std::launch::async, [&] { return device->Wait(); });

    const Bytes got = pty_.PeerReadUntil(marker);
    ASSERT_GE(got.size(), marker.size());
    const Bytes before(got.begin(), got.end() - static_cast<std::ptrdiff_t>(marker.size()));
    EXPECT_TRUE(SameBytes(Bytes(got.end() - static_cast<std::ptrdiff_t>(marker.size()), got.end()), marker));
    EXPECT_LT(before.size(), stream.size()) << "the unsent output was sent after all";
    EXPECT_TRUE(SameBytes(before, Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(
                                                                              std::min(before.size(), stream.size())))));

    device->Close();
    EXPECT_EQ(ResultWithin(waiting), WaitResult::Closed);
}

TEST_F(PtyTest, EmptyAndOversizedCallsLoseNothing) {
    auto device = OpenConfigured();
    ASSERT_TRUE(device);
    std::uint32_t got = 99;
    unsigned char buf[4];
    EXPECT_TRUE(device->Read(buf, sizeof buf, got)) << "nothing queued is not an error";
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(device->Read(nullptr, 0, got));
    EXPECT_TRUE(device->Write(nullptr, 0));
    EXPECT_FALSE(device->Write(nullptr, 4));

    const Bytes huge = Pattern(16 * 1024 * 1024);
    EXPECT_FALSE(device->Write(huge.data(), static_cast<std::uint32_t>(huge.size())));

    const Bytes frame = {0x02, 'O', 'K', 0x03};
    ASSERT_TRUE(device->Write(frame.data(), static_cast<std::uint32_t>(frame.size())));
    const Bytes tail = {0x04};
    ASSERT_TRUE(device->Write(tail.data(), 1));
    EXPECT_TRUE(SameBytes(pty_.PeerReadUntil(tail), {0x02, 'O', 'K', 0x03, 0x04}));
}

TEST_F(PtyTest, ClosingGivesTheLineBackAsTheProgramFoundIt) {
    const termios found = serial_test::AsBootedWithXonXoff(pty_.SlaveTermios());
    for (const bool by_close : {true, false}) {
        SCOPED_TRACE(by_close ? "closed" : "destroyed");
        pty_.SetSlaveTermios(found);
        auto device = OpenConfigured();
        ASSERT_TRUE(device);
        ExpectRaw4800(pty_.SlaveTermios(), 0);
        if (by_close) device->Close();
        device.reset();
        EXPECT_TRUE(SameTermios(pty_.SlaveTermios(), found));
    }
}

}  // namespace

