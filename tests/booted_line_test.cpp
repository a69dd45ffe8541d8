// Whole print jobs on a line left as the kernel brings a serial port up, XON/XOFF on.
#include "register_stream.h"
#include "serial/pty.h"
#include "support.h"
#include "virtual_register.h"

namespace {

using test::Transmissions;
using test::VirtualRegister;
using test::WaitUntil;

class BootedLine : public test::WindowTest {
protected:
    bool PrintAndWaitFor(const std::string& status) {
        form->Button3->Click();
        return WaitUntil([&] { return form->Edit2->Text() == status && !form->port; }, std::chrono::seconds(15));
    }
};

// The replies 0x11 and 0x13 are data: they reach the job like any byte, end it like any
// wrong reply or complete it as the last frame's reply, and stop nothing after them.
TEST_F(BootedLine, XonAndXoffRepliesReachTheJobAndStopNothing) {
    const std::vector<std::string> lines = {"one", "two"};
    form->Memo1->SetText("one\r\ntwo\r\n");
    // Transmission 3 is the first job's first frame; 9 and 15 the last frames of jobs 2 and 3.
    VirtualRegister emu({"--reply-at", "3=13", "--reply-at", "9=11", "--reply-at", "15=13"});
    emu.LeaveLine(serial_test::AsBootedWithXonXoff);
    const struct {
        const char* status;
        unsigned char reply;
    } jobs[] = {
        {"Нет ответа от KKM.", 0x13},
        {"Текст полностью напечатан.", 0x11},
        {"Текст полностью напечатан.", 0x13},
        {"Текст полностью напечатан.", 'o'},
    };
    std::string expected;
    for (std::size_t job = 0; job < std::size(jobs); ++job) {
        SCOPED_TRACE("job " + std::to_string(job + 1));
        ASSERT_TRUE(PrintAndWaitFor(jobs[job].status)) << form->Edit2->Text() << "; " << emu.Errors();
        EXPECT_EQ(form->otvet[0], jobs[job].reply) << "the last reply the job read";
        expected += job == 0 ? Transmissions({"one"}) : Transmissions(lines);
        EXPECT_EQ(emu.Received(), expected);
    }
}

}  // namespace
