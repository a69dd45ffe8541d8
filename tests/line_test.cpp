// The line as the register sees it: left by others with settings a raw line must not
// have, or holding bytes from before the port was opened.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/posix/uucp_lock.h"
#include "register_stream.h"
#include "serial/pty.h"
#include "support.h"
#include "virtual_register.h"

namespace {

using test::Transmissions;
using test::VirtualRegister;
using test::WaitUntil;

class Line : public test::WindowTest {
protected:
    bool PrintAndWaitFor(const std::string& status) {
        form->Button3->Click();
        return WaitUntil([&] { return form->Edit2->Text() == status && !form->port; }, std::chrono::seconds(15));
    }
};

// The replies 0x11 and 0x13 are data: they reach the job like any byte, end it like any
// wrong reply or complete it as the last frame's reply, and stop nothing after them.
TEST_F(Line, XonAndXoffRepliesReachTheJobAndStopNothing) {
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

// Whatever waited on the line when the port opened is no reply: not garbage, and not a
// late "o" meant for a job that had already given up.
TEST_F(Line, BytesWaitingBeforeTheOpenAreNoReply) {
    const std::vector<std::string> lines = {"one", "two"};
    form->Memo1->SetText("one\r\ntwo\r\n");
    {
        VirtualRegister emu({"--flood", "1"});
        ASSERT_TRUE(WaitUntil([&] { return emu.WaitingOnLine() == 1; }));
        ASSERT_TRUE(PrintAndWaitFor("Текст полностью напечатан.")) << form->Edit2->Text() << "; " << emu.Errors();
        EXPECT_EQ(emu.Received(), Transmissions(lines));
    }
    {
        VirtualRegister emu({"--delay", "200"});
        form->Button3->Click();
        ASSERT_TRUE(WaitUntil([&] { return emu.Received().size() == 26; }));  // the first frame is out
        for (int tick = 0; tick < 3; ++tick) form->Timer1Timer();
        ASSERT_EQ(form->Edit2->Text(), "Нет ответа от KKM.");
        ASSERT_TRUE(WaitUntil([&] { return emu.WaitingOnLine() == 1; })) << "the frame's late reply";
        ASSERT_TRUE(PrintAndWaitFor("Текст полностью напечатан.")) << form->Edit2->Text() << "; " << emu.Errors();
        EXPECT_EQ(emu.Received(), Transmissions({"one"}) + Transmissions(lines));
    }
}

// A terminal program that holds the register's port by its lock file keeps the job out,
// the same as one that holds the device itself.
TEST_F(Line, AnotherProgramsLockFileKeepsTheJobOut) {
    form->Memo1->SetText("one\r\n");
    VirtualRegister emu;
    const std::string entry = std::string(std::getenv("XDG_CONFIG_HOME")) + "/veresk-print/ports/COM1";
    const std::string lock = std::string(platform::posix::kLockDir) + "/" +
                             platform::posix::LockFileName(std::filesystem::canonical(entry).string());
    if (!std::filesystem::is_directory(std::string(platform::posix::kLockDir)))
        GTEST_SKIP() << platform::posix::kLockDir << " is missing here";
    char holder[16];
    std::snprintf(holder, sizeof holder, "%10d\n", static_cast<int>(::getppid()));  // alive while we run
    std::ofstream(lock) << holder;
    form->Button3->Click();
    EXPECT_EQ(form->Edit2->Text(), "Ошибка подключения СОМ порта.");
    EXPECT_FALSE(form->port);
    std::filesystem::remove(lock);

    ASSERT_TRUE(PrintAndWaitFor("Текст полностью напечатан.")) << form->Edit2->Text();
    EXPECT_EQ(emu.Received(), Transmissions({"one"}));
    EXPECT_FALSE(std::filesystem::exists(lock)) << "ours went with the port";
}

}  // namespace
