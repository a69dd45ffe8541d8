// The Win32 serial device on COM1, which scripts/test-windows maps to the pty of a
// virtual register running on the Linux side. The register acknowledges each
// transmission of the line protocol with "o", so every test leaves it between lines:
// a line command (0x99), a font selector, then a 24-byte frame.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/comm.h"
#include "wine/left_port.h"
#include "wine/win32_test.h"

#include "serial_wait.h"

namespace {

using namespace std::chrono_literals;
using platform::LineSettings;
using platform::SerialDevice;
using platform::WaitResult;
using Bytes = std::vector<unsigned char>;

constexpr char kCom1[] = "\\\\.\\COM1";
// Long enough that only a hang or a lost wake-up runs into it.
constexpr auto kDeadline = 10s;

const Bytes kLineCommand = {0x99};
const Bytes kFont = {'*'};
const Bytes kFrame(24, ' ');

std::optional<WaitResult> WaitReturns(SerialDevice& device) { return serial_wait::WaitReturns(device, kDeadline); }

// The device as the port object sets it up.
std::unique_ptr<SerialDevice> OpenReady() {
    auto device = SerialDevice::Open(kCom1);
    if (!device) return nullptr;
    LineSettings line;
    if (!device->GetSettings(line)) return nullptr;
    line.BaudRate = 4800;
    line.ByteSize = 8;
    line.Parity = 0;
    line.StopBits = 0;
    if (!device->SetSettings(line) || !device->Purge() || !device->ArmReceiveEvent() || !device->PrepareWrites() ||
        !device->PrepareWaits())
        return nullptr;
    return device;
}

// Waits and reads until `count` bytes have come, as the receive thread does.
Bytes Receive(SerialDevice& device, std::size_t count) {
    Bytes got;
    while (got.size() < count) {
        auto woke = WaitReturns(device);
        if (woke != WaitResult::Received) break;
        std::uint32_t queued = 0;
        if (!device.QueuedCount(queued)) break;
        Bytes chunk(queued);
        std::uint32_t read = 0;
        if (queued > 0 && !device.Read(chunk.data(), queued, read)) break;
        got.insert(got.end(), chunk.begin(), chunk.begin() + read);
    }
    return got;
}

bool Send(SerialDevice& device, const Bytes& bytes) {
    return device.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// One transmission and its acknowledgement.
::testing::AssertionResult Exchange(SerialDevice& device, const Bytes& transmission) {
    if (!Send(device, transmission)) return ::testing::AssertionFailure() << "the write was refused";
    Bytes reply = Receive(device, 1);
    if (reply != Bytes{'o'}) return ::testing::AssertionFailure() << "reply of " << reply.size() << " bytes";
    return ::testing::AssertionSuccess();
}

TEST(RegisterPort, ALineGetsItsThreeAcknowledgements) {
    auto device = OpenReady();
    ASSERT_TRUE(device);
    EXPECT_TRUE(Exchange(*device, kLineCommand));
    EXPECT_TRUE(Exchange(*device, kFont));
    EXPECT_TRUE(Exchange(*device, kFrame));
}

TEST(RegisterPort, WritesGoOutInOrderWithoutWaitingForTheLine) {
    auto device = OpenReady();
    ASSERT_TRUE(device);
    ASSERT_TRUE(Exchange(*device, kLineCommand));
    ASSERT_TRUE(Exchange(*device, kFont));
    // The frame in three writes, one right after the other: the register sees one
    // transmission only when all 24 bytes came, in order.
    for (int part = 0; part < 3; ++part) ASSERT_TRUE(Send(*device, Bytes(8, ' ')));
    EXPECT_EQ(Receive(*device, 1), Bytes{'o'});
}

TEST(RegisterPort, BytesQueuedBeforeTheWaitBeganAreReported) {
    auto device = OpenReady();
    ASSERT_TRUE(device);
    ASSERT_TRUE(Send(*device, kLineCommand));
    // The reply arrives while nobody waits: the receive event has come and gone.
    std::uint32_t queued = 0;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (device->QueuedCount(queued) && queued == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(queued, 1u);
    EXPECT_EQ(WaitReturns(*device), WaitResult::Received) << "a queued byte ends the wait at once";
    // And the read of a byte already there takes it, however the driver reports it.
    unsigned char byte = 0;
    std::uint32_t got = 0;
    ASSERT_TRUE(device->Read(&byte, 1, got));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(byte, 'o');
    ASSERT_TRUE(device->QueuedCount(queued));
    EXPECT_EQ(queued, 0u);
    EXPECT_TRUE(Exchange(*device, kFont));
    EXPECT_TRUE(Exchange(*device, kFrame));
}

TEST(RegisterPort, AWaitLastsAsLongAsTheLineIsQuiet) {
    auto device = OpenReady();
    ASSERT_TRUE(device);
    auto waiting = std::async(std::launch::async, [&] { return device->Wait(); });
    EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout) << "nothing came, so nothing ends the wait";
    ASSERT_TRUE(Send(*device, kLineCommand));
    ASSERT_EQ(waiting.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(waiting.get(), WaitResult::Received);
    EXPECT_EQ(Receive(*device, 1), Bytes{'o'});
    EXPECT_TRUE(Exchange(*device, kFont));
    EXPECT_TRUE(Exchange(*device, kFrame));
}

TEST(RegisterPort, HeldExclusivelyAndFreeAgainTheMomentItCloses) {
    if (wine_test::UnderWine())
        GTEST_SKIP() << "Wine's share modes hold files only; a serial device opens any number of times there";
    auto first = SerialDevice::Open(kCom1);
    ASSERT_TRUE(first);
    EXPECT_FALSE(SerialDevice::Open(kCom1)) << "a second open while the first holds it";
    first->Close();
    EXPECT_TRUE(SerialDevice::Open(kCom1)) << "free once closed, before the object goes";
}

TEST(RegisterPort, NamesThatAreNoSerialDeviceOpenNothing) {
    const std::string windows_ini = std::string("C:\\windows\\win.ini");
    for (const std::string& name : {std::string("\\\\.\\COM199"), std::string("\\\\.\\COM0"), windows_ini, std::string()})
        EXPECT_FALSE(SerialDevice::Open(name)) << name;
}

TEST(RegisterPort, CloseEndsAWaitAndTheDeviceOpensAgainAtOnce) {
    for (int round = 0; round < 50; ++round) {
        auto device = OpenReady();
        ASSERT_TRUE(device) << "round " << round;
        auto waiting = std::async(std::launch::async, [&] { return device->Wait(); });
        // Sometimes before the wait has begun, mostly while it sleeps in the driver.
        if (round % 5 != 0) std::this_thread::sleep_for(2ms);
        device->Close();
        ASSERT_EQ(waiting.wait_for(kDeadline), std::future_status::ready) << "round " << round;
        EXPECT_EQ(waiting.get(), WaitResult::Closed) << "round " << round;
    }
    auto last = OpenReady();
    ASSERT_TRUE(last);
    EXPECT_TRUE(Exchange(*last, kLineCommand)) << "the last of many still talks to the register";
    EXPECT_TRUE(Exchange(*last, kFont));
    EXPECT_TRUE(Exchange(*last, kFrame));
}

TEST(RegisterPort, AfterCloseEveryCallFailsHarmlessly) {
    auto device = OpenReady();
    ASSERT_TRUE(device);
    device->Close();
    device->Close();
    LineSettings line;
    std::uint32_t count = 0, got = 0;
    unsigned char byte = 0;
    EXPECT_FALSE(device->GetSettings(line));
    EXPECT_FALSE(device->SetSettings(line));
    EXPECT_FALSE(device->Purge());
    EXPECT_FALSE(device->ArmReceiveEvent());
    EXPECT_FALSE(device->QueuedCount(count));
    EXPECT_FALSE(device->Read(&byte, 1, got));
    EXPECT_FALSE(Send(*device, kLineCommand));
    EXPECT_EQ(device->Wait(), WaitResult::Closed);
}

TEST(RegisterPort, TheProgramsFourSettingsOverTheDriversOwn) {
    auto device = SerialDevice::Open(kCom1);
    ASSERT_TRUE(device);
    LineSettings before;
    ASSERT_TRUE(device->GetSettings(before));
    ASSERT_EQ(before.native.size(), sizeof(DCB));
    DCB driver{};
    std::memcpy(&driver, before.native.data(), sizeof driver);

    struct Case {
        std::uint32_t baud;
        std::uint8_t size, parity, stop;
    };
    // A pty keeps the speed and the stop bits; it always has 8 bits and no parity.
    for (const Case& c : {Case{9600, 8, 0, 2}, Case{4800, 8, 0, 0}}) {
        LineSettings want = before;
        want.BaudRate = c.baud;
        want.ByteSize = c.size;
        want.Parity = c.parity;
        want.StopBits = c.stop;
        ASSERT_TRUE(device->SetSettings(want)) << c.baud;
        LineSettings now;
        ASSERT_TRUE(device->GetSettings(now));
        EXPECT_EQ(now.BaudRate, c.baud);
        EXPECT_EQ(now.ByteSize, c.size);
        EXPECT_EQ(now.Parity, c.parity);
        EXPECT_EQ(now.StopBits, c.stop);
        DCB after{};
        std::memcpy(&after, now.native.data(), sizeof after);
        // Hardware flow control is the driver's: the program never touches it.
        EXPECT_EQ(after.fOutxCtsFlow, driver.fOutxCtsFlow) << c.baud;
        EXPECT_EQ(after.fRtsControl, driver.fRtsControl) << c.baud;
        EXPECT_EQ(after.fDtrControl, driver.fDtrControl) << c.baud;
        EXPECT_FALSE(after.fOutX || after.fInX) << c.baud;
    }
    LineSettings impossible = before;
    impossible.ByteSize = 3;
    EXPECT_FALSE(device->SetSettings(impossible)) << "the driver refuses, and says so";
}

TEST(RegisterPort, WritesAndWaitsNeedTheirEventsPrepared) {
    auto device = SerialDevice::Open(kCom1);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->ArmReceiveEvent());
    EXPECT_FALSE(Send(*device, kLineCommand)) << "no write event yet";
    EXPECT_EQ(device->Wait(), WaitResult::Failed) << "no wait event yet";
    EXPECT_TRUE(device->PrepareWrites());
    EXPECT_TRUE(device->PrepareWaits());
    EXPECT_TRUE(Exchange(*device, kLineCommand));
    EXPECT_TRUE(Exchange(*device, kFont));
    EXPECT_TRUE(Exchange(*device, kFrame));
}

// Run by scripts/test-windows against a register that answers the line command with 0x13
// (XOFF) and the font selector with 0x11 (XON).
TEST(PortLeftWithByteChangingSettings, OpeningTurnsThemOffAndKeepsTheRest) {
    const DCB left = wine_test::LeavePortWithByteChangingSettings(L"\\\\.\\COM1");
    ASSERT_TRUE(left.fOutX && left.fInX) << "the settings were left on the port";
    auto device = OpenReady();
    ASSERT_TRUE(device);
    LineSettings now;
    ASSERT_TRUE(device->GetSettings(now));
    DCB after{};
    std::memcpy(&after, now.native.data(), sizeof after);
    EXPECT_FALSE(after.fOutX);
    EXPECT_FALSE(after.fInX);
    EXPECT_FALSE(after.fNull);
    EXPECT_FALSE(after.fErrorChar);
    EXPECT_FALSE(after.fDsrSensitivity);
    EXPECT_EQ(after.BaudRate, 4800u);
    EXPECT_EQ(after.fOutxCtsFlow, left.fOutxCtsFlow);
    EXPECT_EQ(after.fOutxDsrFlow, left.fOutxDsrFlow);
    EXPECT_EQ(after.fRtsControl, left.fRtsControl);
    EXPECT_EQ(after.fDtrControl, left.fDtrControl);

    // The register's XOFF comes through as a reply and stops nothing; its XON too.
    ASSERT_TRUE(Send(*device, kLineCommand));
    EXPECT_EQ(Receive(*device, 1), Bytes{0x13});
    ASSERT_TRUE(Send(*device, kFont));
    EXPECT_EQ(Receive(*device, 1), Bytes{0x11});
    EXPECT_TRUE(Exchange(*device, kFrame)) << "the frame went out after the XOFF";
}

}  // namespace
