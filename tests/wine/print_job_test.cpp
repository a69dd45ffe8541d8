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
#include "support.h"
#include "wine/win32_test.h"

namespace {

using test::WaitUntil;

// What the register must receive for these lines, written from the register's side:
// per line the line command, the font selector ("!" for a "!" line, "*" for an empty
// one, else the first character) and 24 bytes of text, А..п moved down to 00..2F.
std::string Transmissions(const std::vector<std::string>& lines) {
    std::string stream;
    for (const std::string& line : lines) {
        stream += '\x99';
        const char font = line.empty() ? '*' : line[0];
        stream += font;
        std::string body = (font == '!' ? line.substr(1) : line).substr(0, 24);
        for (char& c : body) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0xC0 && byte <= 0xEF) c = static_cast<char>(byte - 0xC0);
        }
        body.resize(24, ' ');
        stream += body;
    }
    return stream;
}

const std::vector<std::string> kSampleLines = {
    "ООО \"ОБРАЗЕЦ ЧЕКА\"",      " 1              =1200.00", " 2              =3800.00",
    "!ИТОГ            =5000.00", "#0009 30-05-09 11:59 О01", "ИНН         123456789012",
    "ККМ С de        12345678",  "        ЭКЛЗ 0237246523",  "        00026551 #054198",
    "", "", "", "", "",
};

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

TEST_F(PrintJobOnTheRegister, TheSampleReceiptPrintsAllFourteenLines) {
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
