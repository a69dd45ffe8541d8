// The termios backend on the kernel's own drivers (the 8250 UART, the FTDI adapter's
// ftdi_sio), with the host's end of the line as the peer.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "../serial_wait.h"
#include "control_line.h"
#include "line_fixture.h"
#include "platform/comm.h"

namespace {

using namespace std::chrono_literals;
using platform::LineSettings;
using platform::SerialDevice;
using platform::WaitResult;
using vm::LineUnderTest;

constexpr auto kDeadline = 10s;
constexpr int kTakeMs = 5000;

LineSettings Line(std::uint8_t size = 8, std::uint8_t parity = 0, std::uint8_t stop = 0) {
    LineSettings s;
    s.BaudRate = 4800;
    s.ByteSize = size;
    s.Parity = parity;
    s.StopBits = stop;
    return s;
}

std::string Values(bool downwards) {
    std::string bytes(256, '\0');
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(downwards ? 255 - i : i);
    return bytes;
}

std::string ReadExactly(SerialDevice& device, std::size_t size) {
    std::string data;
    while (data.size() < size) {
        if (serial_wait::WaitReturns(device, kDeadline) != WaitResult::Received) break;
        unsigned char buf[512];
        std::uint32_t got = 0;
        if (!device.Read(buf, sizeof buf, got)) break;
        data.append(reinterpret_cast<const char*>(buf), got);
    }
    return data;
}

class RealLine : public ::testing::TestWithParam<LineUnderTest> {
protected:
    void SetUp() override {
        vm::RestoreBootSettings(line());
        vm::host::Flush(line().name);
    }
    const LineUnderTest& line() const { return GetParam(); }

    std::unique_ptr<SerialDevice> OpenConfigured() {
        auto device = SerialDevice::Open(entry_.Name());
        if (!device || !device->SetSettings(Line()) || !device->ArmReceiveEvent()) {
            ADD_FAILURE() << "cannot open and set up " << line().device;
            return nullptr;
        }
        return device;
    }
    // The line's settings seen from another descriptor, while ours is open.
    termios Observed() const {
        termios t{};
        const int fd = ::open(line().device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::tcgetattr(fd, &t), 0);
        ::close(fd);
        return t;
    }

    vm::PortEntry entry_{GetParam()};
};

TEST_P(RealLine, StartsAsTheKernelBootedIt) {
    // Otherwise the cases below would not meet the port as a user's program does.
    const termios& t = vm::BootSettings(line());
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_iflag & (IXON | ICRNL), static_cast<tcflag_t>(IXON | ICRNL));
    EXPECT_EQ(t.c_oflag & (OPOST | ONLCR), static_cast<tcflag_t>(OPOST | ONLCR));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST_P(RealLine, SetSettingsLeavesARaw4800LineOnTheDriver) {
    for (const auto& start : vm::kStarts) {
        SCOPED_TRACE(start.what);
        vm::RestoreBootSettings(line(), start.inputFlagsOn);
        auto device = OpenConfigured();
        ASSERT_TRUE(device);
        const termios got = Observed();
        EXPECT_EQ(cfgetospeed(&got), static_cast<speed_t>(B4800));
        EXPECT_EQ(got.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
        EXPECT_EQ(got.c_iflag & (IXON | IXOFF | IXANY), 0u) << "a data byte 11 or 13 would be taken as flow control";
        EXPECT_EQ(got.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0u);
        EXPECT_EQ(got.c_oflag & OPOST, 0u);
        EXPECT_EQ(got.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        // The divisor and frame the driver put into the UART, as the far end sees them.
        EXPECT_EQ(vm::host::Frame(line().name), "4800 8N1");
    }
}

TEST_P(RealLine, TakesTheFramesAPtyCannotCarry) {
    // A pty has no bits on a wire: it keeps every byte at 8 bits without parity, so
    // there these settings are refused. A UART and the adapter take them. The host's end
    // is a pty too and carries only the speed and the stop bits across.
    const struct {
        LineSettings settings;
        tcflag_t frame;
        const char* far;
    } cases[] = {
        {Line(7), CS7, "4800 8N1"},
        {Line(8, 2), CS8 | PARENB, "4800 8N1"},
        {Line(8, 1), CS8 | PARENB | PARODD, "4800 8N1"},
        {Line(8, 0, 2), CS8 | CSTOPB, "4800 8N2"},
        {Line(), CS8, "4800 8N1"},
    };
    auto device = SerialDevice::Open(entry_.Name());
    ASSERT_TRUE(device);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.far);
        EXPECT_TRUE(device->SetSettings(c.settings));
        const termios got = Observed();
        EXPECT_EQ(got.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), c.frame);
        EXPECT_EQ(cfgetospeed(&got), static_cast<speed_t>(B4800));
        EXPECT_EQ(vm::host::Frame(line().name), c.far);
    }
}

TEST_P(RealLine, EveryByteValuePassesUnchangedBothWays) {
    auto device = OpenConfigured();
    ASSERT_TRUE(device);
    const std::string up = Values(false), down = Values(true);

    ASSERT_TRUE(device->Write(reinterpret_cast<const unsigned char*>(up.data()), 256));
    EXPECT_EQ(vm::host::Take(line().name, 256, kTakeMs), up);

    vm::host::Send(line().name, down);
    EXPECT_EQ(ReadExactly(*device, 256), down);
    EXPECT_EQ(vm::host::Take(line().name, 1, 300), "") << "the line echoed what it received";
}

INSTANTIATE_TEST_SUITE_P(Vm, RealLine, ::testing::ValuesIn(vm::Lines()), vm::LineName);

}  // namespace
