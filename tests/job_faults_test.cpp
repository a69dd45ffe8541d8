// Print jobs against a register that misbehaves: the same cases on every window backend,
// against the same virtual register (a process beside the suite on Linux, served to the
// suite by scripts/test-windows under Wine).
#include <optional>
#include <string>
#include <vector>

#include "platform/comm.h"
#include "register_stream.h"
#include "support.h"
#ifdef _WIN32
#include "wine/remote_register.h"
#else
#include <QElapsedTimer>

#include "virtual_register.h"
#endif

namespace {

using test::Transmissions;
using test::Join;
using test::FirstTransmissions;
using test::VirtualRegister;
using test::WaitUntil;

// A real device that keeps every byte the program hands to its driver: a job that ends
// right behind a write closes the port, and the close throws away what the register has
// not read yet.
class RecordingWrites : public platform::SerialDevice {
public:
    RecordingWrites(std::unique_ptr<SerialDevice> real, std::string& written) : real_(std::move(real)), written_(written) {}
    bool GetSettings(platform::LineSettings& s) override { return real_->GetSettings(s); }
    bool SetSettings(const platform::LineSettings& s) override { return real_->SetSettings(s); }
    bool Purge() override { return real_->Purge(); }
    bool ArmReceiveEvent() override { return real_->ArmReceiveEvent(); }
    bool PrepareWrites() override { return real_->PrepareWrites(); }
    bool PrepareWaits() override { return real_->PrepareWaits(); }
    platform::WaitResult Wait() override { return real_->Wait(); }
    bool QueuedCount(std::uint32_t& count) override { return real_->QueuedCount(count); }
    bool Read(unsigned char* data, std::uint32_t size, std::uint32_t& got) override { return real_->Read(data, size, got); }
    bool Write(const unsigned char* data, std::uint32_t size) override {
        written_.append(reinterpret_cast<const char*>(data), size);
        return real_->Write(data, size);
    }
    void Close() override { real_->Close(); }

private:
    std::unique_ptr<SerialDevice> real_;
    std::string& written_;
};

class JobFaults : public test::WindowTest {
protected:
    void SetUp() override {
#ifdef _WIN32
        if (!VirtualRegister::Available()) GTEST_SKIP() << "needs the virtual register: run scripts/test-windows";
#endif
        platform::SerialDevice::ReplaceOpenForTests([this](const std::string& name) -> std::unique_ptr<platform::SerialDevice> {
            auto real = platform::SerialDevice::OpenDevice(name);
            if (!real) return nullptr;
            return std::make_unique<RecordingWrites>(std::move(real), written);
        });
        test::WindowTest::SetUp();
    }
    void TearDown() override {
        test::WindowTest::TearDown();
        platform::SerialDevice::ReplaceOpenForTests(nullptr);
    }
    void StartRegister(std::vector<std::string> options = {}) {
        emu.reset();
        emu.emplace(std::move(options));
        written.clear();
    }
    bool JobRunning() const { return flag_font || flag_stroka || flag_com_stroka; }
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) form->Timer1Timer();
    }
    bool WaitForStatus(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return WaitUntil([&] { return form->Edit2->Text() == text; }, limit);
    }
    bool WaitForReceived(std::size_t bytes) {
        return WaitUntil([&] { return emu->Received().size() >= bytes; }, std::chrono::seconds(20));
    }
    // The job is over and its port really closed: another exclusive open succeeds.
    void ExpectPortClosed(const std::string& what = {}) {
        EXPECT_FALSE(form->port) << what;
        EXPECT_FALSE(flag_port) << what;
        EXPECT_FALSE(JobRunning()) << what;
        EXPECT_FALSE(form->Timer1->Enabled()) << what;
        EXPECT_TRUE(platform::SerialDevice::Open("\\\\.\\COM1")) << what << ": the device is free again";
    }

    std::optional<VirtualRegister> emu;
    std::string written;  // by the program, since the register started
};

TEST_F(JobFaults, WrongRepliesSilencesSplitsAndFloods) {
    struct Case {
        std::vector<std::string> options;
        std::size_t transmissions;  // how many the register gets before the end
        bool ends_on_ticks;         // else a reply ends it, before any tick
        const char* status;
        // The reply to the last transmission is already waiting when it is written, so the
        // job's end may close the port before the register has read it.
        bool last_may_be_cut = false;
    };
    const std::vector<std::string> two = {"first", "second"};
    const Case cases[] = {
        {{"--reply-at", "1=78"}, 1, false, "Нет ответа от KKM."},  // the line command
        {{"--reply-at", "2=78"}, 2, false, "Нет ответа от KKM."},  // the font selector
        {{"--reply-at", "3=00"}, 3, false, "Нет ответа от KKM."},  // a frame that is not the last
        {{"--reply-at", "4=4f"}, 4, false, "Нет ответа от KKM."},  // the next line's command: "O" is not "o"
        {{"--reply-at", "6=78"}, 6, false, "Текст полностью напечатан."},  // the last frame: any reply completes
        {{"--silent-from", "1"}, 1, true, "Нет ответа от KKM."},
        {{"--silent-from", "2"}, 2, true, "Нет ответа от KKM."},
        {{"--silent-from", "3"}, 3, true, "Нет ответа от KKM."},
        {{"--silent-from", "4"}, 4, true, "Нет ответа от KKM."},
        {{"--silent-from", "6"}, 6, true, "Нет ответа от KKM."},  // even the last frame needs its reply
        // The second delivery answers the transmission just made: "x" is wrong, "o" counts
        // (and the program runs ahead of the register).
        {{"--delay", "150", "--split", "60", "--split-byte", "78", "--allow-early"}, 2, false, "Нет ответа от KKM."},
        {{"--delay", "150", "--split", "60", "--split-byte", "6f", "--allow-early"}, 6, false,
         "Текст полностью напечатан."},
        // Garbage right behind the first "o": the next step finds no acknowledgement.
        {{"--flood", "1000000@1"}, 2, false, "Нет ответа от KKM.", true},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& option : c.options) name += option + " ";
        form->Memo1->SetText(Join(two));
        StartRegister(c.options);
        form->Button3->Click();
        const std::string expected = FirstTransmissions(two, c.transmissions);
        if (c.ends_on_ticks) {
            ASSERT_TRUE(WaitForReceived(expected.size())) << name;
            test::Pump(std::chrono::milliseconds(50));
            ASSERT_TRUE(JobRunning()) << name;
            // The real timer runs too: on a busy machine it may have ticked already.
            Ticks(2 - tiki);
            EXPECT_TRUE(form->port) << name << ": two ticks are not enough";
            Ticks(1);
        } else {
            // Ended by a reply: the time-out needs three ticks, 3 s after the last transmission.
            EXPECT_TRUE(WaitUntil([&] { return !JobRunning(); }, std::chrono::milliseconds(2500))) << name;
        }
        EXPECT_EQ(form->Edit2->Text(), c.status) << name;
        EXPECT_EQ(written, expected) << name;
        if (c.last_may_be_cut) {
            // Every transmission before the last was answered, so the register has them.
            const std::string received = emu->Received();
            EXPECT_EQ(received, expected.substr(0, received.size())) << name;
            EXPECT_GE(received.size(), FirstTransmissions(two, c.transmissions - 1).size()) << name;
        } else {
            WaitForReceived(expected.size());  // a register behind the program reads the last one late
            EXPECT_EQ(emu->Received(), expected) << name;
        }
        ExpectPortClosed(name);
    }
}

TEST_F(JobFaults, EveryTransmissionHasThreeTicksOfItsOwnOnTheRealTimer) {
    // 2.6 s is under the three ticks a transmission has, but past the third tick counted
    // from the transmission before: each step must restart the timer and zero the ticks.
    struct Case {
        std::vector<std::string> options;
        const char* status;
        std::size_t transmissions;
        long at_least_ms;  // from the press to the end
        long below_ms;
    };
    const Case cases[] = {
        {{"--silent-from", "1"}, "Нет ответа от KKM.", 1, 2900, 5000},
        {{"--delay", "2600"}, "Текст полностью напечатан.", 3, 7700, 11000},
        // Silent after one slow reply: the end is three ticks after the font selector.
        {{"--delay", "2600", "--silent-from", "2"}, "Нет ответа от KKM.", 2, 5500, 8000},
    };
    const std::vector<std::string> one = {"one line"};
    for (const Case& c : cases) {
        form->Memo1->SetText(Join(one));
        StartRegister(c.options);
        const auto start = std::chrono::steady_clock::now();
        form->Button3->Click();
        if (c.transmissions > 1) {
            ASSERT_TRUE(WaitForReceived(2));
            EXPECT_EQ(form->Edit2->Text(), "Печатаем текст...") << "between a reply and the next";
        }
        ASSERT_TRUE(WaitForStatus(c.status)) << c.options[1] << ": " << form->Edit2->Text();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_GE(elapsed.count(), c.at_least_ms) << c.options[1] << ": not before the third tick";
        EXPECT_LT(elapsed.count(), c.below_ms) << c.options[1];
        EXPECT_EQ(emu->Received(), FirstTransmissions(one, c.transmissions)) << c.options[1];
        EXPECT_EQ(tiki, 0);
        ExpectPortClosed(c.options[1]);
    }
}

TEST_F(JobFaults, PrintingAgainDuringAJobStartsAfreshFromLineZero) {
    const std::vector<std::string> lines = {"alpha", "beta"};
    form->Memo1->SetText(Join(lines));
    // The new line command goes out while the frame still waits for its reply.
    StartRegister({"--delay", "300", "--allow-early"});
    form->Button3->Click();
    // Pressed while the first frame waits for its reply: the register's side stays in step.
    ASSERT_TRUE(WaitForReceived(26));
    form->Button3->Click();
    EXPECT_EQ(form->Edit2->Text(), "Порт подключен.");
    EXPECT_TRUE(flag_font);
    EXPECT_EQ(nomer_stroki, 0);
    ASSERT_TRUE(WaitForStatus("Текст полностью напечатан."));
    EXPECT_EQ(emu->Received(), Transmissions(lines).substr(0, 26) + Transmissions(lines));
    ExpectPortClosed();
}

TEST_F(JobFaults, AHangUpMidJobTimesOutAndPrintingResumesWhenTheDeviceIsBack) {
    form->Memo1->SetText("one\r\ntwo\r\n");
    StartRegister({"--hangup-after", "2", "--return-after", "1500"});
    form->Button3->Click();
    ASSERT_TRUE(WaitUntil([&] { return emu->Errors().find("hung up") != std::string::npos; })) << emu->Errors();
#ifndef _WIN32
    // The frame goes to a line with no one behind it; on termios the receive side sees the
    // hang-up and ends silently (a Windows port just stays quiet).
    ASSERT_TRUE(WaitUntil([&] { return form->port && !form->port->ReceiveThreadRunning(); }))
        << "port " << bool(form->port) << " status " << form->Edit2->Text() << " received " << emu->Received().size()
        << " " << emu->Errors();
#endif
    ASSERT_TRUE(JobRunning());
    Ticks(3);
    EXPECT_EQ(form->Edit2->Text(), "Нет ответа от KKM.");
    EXPECT_FALSE(JobRunning());
    EXPECT_FALSE(form->port);

    form->Button3->Click();
    EXPECT_EQ(form->Edit2->Text(), "Ошибка подключения СОМ порта.") << "the device is gone";

    ASSERT_TRUE(WaitUntil([&] {
        const std::string& errors = emu->Errors();
        return errors.find("-> /dev/") != errors.rfind("-> /dev/");
    })) << emu->Errors();
    form->Button3->Click();
    EXPECT_EQ(form->Edit2->Text(), "Порт подключен.");
    ASSERT_TRUE(WaitForStatus("Текст полностью напечатан.")) << "without restarting the program";
}

}  // namespace
