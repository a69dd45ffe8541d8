// A whole print job under Wine: the real window on the Win32 backend, COM1 mapped to the
// pty of the virtual register that scripts/test-windows runs on the Linux side, and the
// bytes the register captured compared with what the receipt must send.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ComPort.h"
#include "platform/comm.h"
#include "register_stream.h"
#include "support.h"
#include "wine/left_port.h"
#include "wine/win32_test.h"

namespace {

using test::WaitUntil;

using test::kSampleLines;
using test::Transmissions;

std::string Captured() {
    const char* path = std::getenv("VERESK_REGISTER_CAPTURE");
    if (!path) return {};
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PrintJobOnTheRegister : public test::WindowTest {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("VERESK_REGISTER_CAPTURE"), nullptr)
            << "needs the virtual register on COM1: run scripts/test-windows";
        test::WindowTest::SetUp();
    }
};

// Before the job, and sending nothing: a port destroyed while its receive thread sleeps
// in the driver's wait leaves the device free for the next one at once.
TEST_F(PrintJobOnTheRegister, APortDestroyedDuringItsWaitLeavesTheDeviceFreeAtOnce) {
    for (int round = 0; round < 100; ++round) {
        std::unique_ptr<TComPort> port;
        ASSERT_NO_THROW(port = std::make_unique<TComPort>(1, 4800)) << "round " << round;
        if (round % 4 == 0) ::Sleep(2);  // now and then with the wait surely begun
        EXPECT_TRUE(port->ReceiveThreadRunning()) << "round " << round;
        port.reset();
    }
    EXPECT_EQ(Captured(), "") << "nothing was sent";
}

// scripts/test-windows has the register answer the last frame with 0x13 (XOFF), which
// completes the job like any reply, on a port left with XON/XOFF on.
TEST_F(PrintJobOnTheRegister, TheSampleReceiptPrintsAllFourteenLines) {
    ASSERT_TRUE(wine_test::LeavePortWithByteChangingSettings(L"\\\\.\\COM1").fOutX) << "the port was left with XON/XOFF";
    form->Button3->Click();
    EXPECT_EQ(form->Edit1->Text(), "COM 1");
    ASSERT_TRUE(WaitUntil([&] { return form->Edit2->Text() == "Текст полностью напечатан."; }, std::chrono::seconds(30)))
        << form->Edit2->Text() << " after " << Captured().size() << " bytes";
    const std::string expected = Transmissions(kSampleLines);
    EXPECT_EQ(expected.size(), 14u * 26u);
    EXPECT_EQ(Captured(), expected);
    EXPECT_EQ(nomer_stroki, 14);
    EXPECT_EQ(vsego_strok, 14);
    // The job is over and its port really closed: the device opens again at once.
    EXPECT_FALSE(form->port);
    EXPECT_FALSE(flag_port);
    EXPECT_FALSE(flag_font || flag_stroka || flag_com_stroka);
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_FALSE(platform::win32::TimerRunning(*form->Timer1));
    EXPECT_TRUE(platform::SerialDevice::Open("\\\\.\\COM1")) << "the device is free again";
}

}  // namespace
