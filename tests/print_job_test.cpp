// Whole print jobs: the real window against the virtual register on a pseudo-terminal.
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <fstream>
#include <optional>
#include <thread>

#include "platform/comm.h"
#include "register_stream.h"
#include "support.h"
#include "virtual_register.h"

namespace {

using test::VirtualRegister;
using test::WaitUntil;

using test::kSampleLines;
using test::Transmissions;

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

class PrintJob : public test::WindowTest {
protected:
    void StartRegister(std::vector<std::string> options = {}) { emu.emplace(std::move(options)); }

    bool WaitForStatus(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return WaitUntil([&] { return form->Edit2->Text() == text; }, limit);
    }
    bool WaitForReceived(std::size_t bytes) {
        return WaitUntil([&] { return emu->Received().size() >= bytes; });
    }
    // The job is over and its port really closed: another exclusive open succeeds.
    void ExpectPortClosed() {
        EXPECT_FALSE(form->port);
        EXPECT_FALSE(flag_port);
        EXPECT_FALSE(flag_font || flag_stroka || flag_com_stroka);
        EXPECT_FALSE(form->Timer1->Enabled());
        EXPECT_TRUE(platform::SerialDevice::Open("\\\\.\\COM1")) << "the device is free again";
    }

    std::optional<VirtualRegister> emu;
};

TEST_F(PrintJob, TheSampleReceiptPrintsAllFourteenLines) {
    StartRegister();
    form->Button3->Click();
    EXPECT_EQ(form->Edit1->Text(), "COM 1");
    ASSERT_TRUE(WaitForStatus("Текст полностью напечатан.")) << form->Edit2->Text() << " after " << emu->Received().size() << " bytes; " << emu->Errors();
    EXPECT_EQ(emu->Received(), Transmissions(kSampleLines));
    EXPECT_EQ(emu->Received().size(), 14u * 26u);
    ExpectPortClosed();
    EXPECT_EQ(nomer_stroki, 14);
    EXPECT_EQ(vsego_strok, 14);
    emu->Stop();
    EXPECT_NE(emu->Output().find("=5000.00"), std::string::npos) << emu->Output();
}

TEST_F(PrintJob, EveryLetterArrivesInTheRegistersTable) {
    // Every CP1251 letter, among them К, М, С and У, whose codes 0x0A, 0x0C, 0x11 and 0x13
    // a cooked line would turn into line breaks or flow control.
    std::vector<std::string> lines;
    std::string line;
    for (int byte = 0xC0; byte <= 0xFF; ++byte) {
        line += static_cast<char>(byte);
        if (line.size() == 16) {
            lines.push_back(line);
            line.clear();
        }
    }
    lines.push_back("\xA8\xB8 \x01\x7F\x98\x99\x9A\x11\x13");
    form->Memo1->SetText(Join(lines));
    StartRegister();
    form->Button3->Click();
    ASSERT_TRUE(WaitForStatus("Текст полностью напечатан."));
    EXPECT_EQ(emu->Received(), Transmissions(lines));
}

TEST_F(PrintJob, AWrongReplyEndsTheJobExceptToTheLastFrame) {
    struct Case {
        const char* options;
        std::size_t transmissions;  // how many the register got before the end
        const char* status;
    };
    const std::vector<std::string> two = {"first", "second"};
    const Case cases[] = {
        {"1=78", 1, "Нет ответа от KKM."},   // the line command
        {"2=78", 2, "Нет ответа от KKM."},   // the font selector
        {"3=00", 3, "Нет ответа от KKM."},   // a frame that is not the last
        {"4=4f", 4, "Нет ответа от KKM."},   // the next line's command, "O" is not "o"
        {"6=78", 6, "Текст полностью напечатан."},  // the last frame: any reply completes
    };
    for (const Case& c : cases) {
        form->Memo1->SetText(Join(two));
        StartRegister({"--reply-at", c.options});
        form->Button3->Click();
        ASSERT_TRUE(WaitForStatus(c.status)) << c.options << ": " << form->Edit2->Text();
        const std::size_t sizes[] = {0, 1, 2, 26, 27, 28, 52};
        EXPECT_EQ(emu->Received(), Transmissions(two).substr(0, sizes[c.transmissions])) << c.options;
        ExpectPortClosed();
        emu.reset();
    }
}

TEST_F(PrintJob, SilenceEndsTheJobOnTheThirdTick) {
    for (const char* silent_from : {"1", "2", "3", "4"}) {
        StartRegister({"--silent-from", silent_from});
        form->Button3->Click();
        const std::size_t sizes[] = {0, 1, 2, 26, 27};
        ASSERT_TRUE(WaitForReceived(sizes[std::stoi(silent_from)]));
        test::Pump(std::chrono::milliseconds(30));
        ASSERT_TRUE(flag_font || flag_stroka || flag_com_stroka);
        form->Timer1Timer();
        form->Timer1Timer();
        EXPECT_TRUE(form->port) << "two ticks are not enough";
        EXPECT_NE(form->Edit2->Text(), "Нет ответа от KKM.");
        form->Timer1Timer();
        EXPECT_EQ(form->Edit2->Text(), "Нет ответа от KKM.");
        ExpectPortClosed();
        emu.reset();
    }
}

TEST_F(PrintJob, EveryTransmissionHasThreeTicksOfItsOwnOnTheRealTimer) {
    // 2.6 s is under the three ticks a transmission has, but past the third tick counted
    // from the transmission before: each step must restart the timer and zero the ticks.
    struct Case {
        std::vector<std::string> options;
        const char* status;
        std::size_t received;
        long at_least_ms;  // from the press to the end
        long below_ms;
    };
    const Case cases[] = {
        {{"--silent-from", "1"}, "Нет ответа от KKM.", 1, 2900, 5000},
        {{"--delay", "2600"}, "Текст полностью напечатан.", 26, 7700, 11000},
        // Silent after one slow reply: the end is three ticks after the font selector.
        {{"--delay", "2600", "--silent-from", "2"}, "Нет ответа от KKM.", 2, 5500, 8000},
    };
    for (const Case& c : cases) {
        form->Memo1->SetText("one line");
        StartRegister(c.options);
        QElapsedTimer clock;
        clock.start();
        form->Button3->Click();
        if (c.received > 1) {
            ASSERT_TRUE(WaitForReceived(2));
            EXPECT_EQ(form->Edit2->Text(), "Печатаем текст...") << "between a reply and the next";
        }
        ASSERT_TRUE(WaitForStatus(c.status, std::chrono::seconds(15))) << c.options[1] << ": " << form->Edit2->Text();
        EXPECT_GE(clock.elapsed(), c.at_least_ms) << c.options[1] << ": not before the third tick";
        EXPECT_LT(clock.elapsed(), c.below_ms) << c.options[1];
        EXPECT_EQ(emu->Received(), Transmissions({"one line"}).substr(0, c.received)) << c.options[1];
        EXPECT_EQ(tiki, 0);
        ExpectPortClosed();
        emu.reset();
    }
}

TEST_F(PrintJob, AReplyReadJustBeforeItsPortWasFreedAcknowledgesNothing) {
    // The register answers the first line command, then nothing. Its "o" is read by the
    // first port's thread, which then waits in the hand-over while the main thread is
    // busy; meanwhile "Печать" frees that port and starts a job on a new one.
    StartRegister({"--silent-from", "2"});
    form->Button3->Click();
    // No events from here on, so the batch stays in the hand-over.
    for (int i = 0; i < 1000 && emu->Received().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(emu->Received(), "\x99");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    form->Button3Click();
    ASSERT_TRUE(flag_font);
    test::Pump(std::chrono::milliseconds(300));
    EXPECT_TRUE(flag_font) << "the old batch must not answer the new line command";
    EXPECT_EQ(emu->Received(), "\x99\x99") << "no font selector went out";
    form->Timer1Timer();
    form->Timer1Timer();
    form->Timer1Timer();
    EXPECT_EQ(form->Edit2->Text(), "Нет ответа от KKM.");
    ExpectPortClosed();
}

TEST_F(PrintJob, AReplySplitOverTwoDeliveries) {
    struct Case {
        const char* second_byte;
        const char* status;
    };
    // The second delivery answers the transmission just made: "x" is wrong, "o" counts.
    const Case cases[] = {{"78", "Нет ответа от KKM."}, {"6f", "Текст полностью напечатан."}};
    for (const Case& c : cases) {
        form->Memo1->SetText("one line");
        StartRegister({"--delay", "150", "--split", "60", "--split-byte", c.second_byte});
        form->Button3->Click();
        ASSERT_TRUE(WaitForStatus(c.status)) << c.second_byte << ": " << form->Edit2->Text();
        ExpectPortClosed();
        emu.reset();
    }
}

TEST_F(PrintJob, PrintingAgainDuringAJobStartsAfreshFromLineZero) {
    const std::vector<std::string> lines = {"alpha", "beta"};
    form->Memo1->SetText(Join(lines));
    StartRegister({"--delay", "300"});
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

TEST_F(PrintJob, APortThatCannotBeOpenedDuringAJobLeavesItToItsTimeOut) {
    StartRegister({"--silent-from", "1"});
    form->Button3->Click();
    ASSERT_TRUE(WaitForReceived(1));
    auto* combo = test::Widget<QComboBox>(form->ComboBox1);
    combo->setEditText("200");
    form->Button3->Click();
    EXPECT_EQ(form->Edit1->Text(), "COM 200");
    EXPECT_EQ(form->Edit2->Text(), "Ошибка подключения СОМ порта.");
    EXPECT_FALSE(form->port);
    EXPECT_TRUE(flag_font) << "the running job keeps its step";
    EXPECT_TRUE(form->Timer1->Enabled());
    form->Timer1Timer();
    form->Timer1Timer();
    form->Timer1Timer();
    EXPECT_EQ(form->Edit2->Text(), "Нет ответа от KKM.");
    ExpectPortClosed();
}

TEST_F(PrintJob, PortNumbersOutsideOneTo255OpenNothing) {
    StartRegister();
    auto* combo = test::Widget<QComboBox>(form->ComboBox1);
    for (const char* text : {"0", "256", "257", "-255", "65537"}) {
        combo->setEditText(text);
        form->Button3->Click();
        EXPECT_EQ(form->Edit2->Text(), "Ошибка подключения СОМ порта.") << text;
        EXPECT_FALSE(form->port) << text;
    }
    EXPECT_EQ(emu->Received(), "") << "nothing reached COM1";
    // No job was armed: no step waits and the timer stays off, so nothing follows.
    EXPECT_FALSE(flag_font || flag_stroka || flag_com_stroka);
    EXPECT_FALSE(form->Timer1->Enabled());
    test::Pump(std::chrono::milliseconds(3300));
    EXPECT_EQ(form->Edit2->Text(), "Ошибка подключения СОМ порта.") << "three seconds later";
    combo->setEditText("1");
    form->Button3->Click();
    EXPECT_EQ(form->Edit2->Text(), "Порт подключен.");
    ASSERT_TRUE(WaitForStatus("Текст полностью напечатан."));
}

TEST_F(PrintJob, LinesAreReadFromTheMemoWhenTheirTurnComes) {
    struct Case {
        std::string changed_text;
        std::vector<std::string> printed;
    };
    const Case cases[] = {
        {"one\r\nTWO\r\nthree\r\n", {"one", "TWO", "three"}},
        {"one\r\n", {"one", "", ""}},  // lines past the end go as empty lines
    };
    for (const Case& c : cases) {
        form->Memo1->SetText("one\r\ntwo\r\nthree\r\n");
        StartRegister({"--delay", "100"});
        form->Button3->Click();
        ASSERT_TRUE(WaitForReceived(27));  // line 1's command is out; its text is read at the reply
        form->Memo1->SetText(c.changed_text);
        ASSERT_TRUE(WaitForStatus("Текст полностью напечатан."));
        EXPECT_EQ(emu->Received(), Transmissions(c.printed));
        emu.reset();
    }
}

TEST_F(PrintJob, ALoadDuringAJobReplacesTheLinesNotYetSent) {
    test::TempDir dir;
    auto file = dir / "next.txt";
    std::ofstream(file, std::ios::binary) << "one\r\nLOADED\r\nthree\r\n";
    form->Memo1->SetText("one\r\ntwo\r\nthree\r\n");
    StartRegister({"--delay", "100"});
    form->Button3->Click();
    ASSERT_TRUE(WaitForReceived(27));
    test::WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        dialog->selectFile(platform::qt::ToQtPath(file));
        static_cast<QDialog*>(dialog)->accept();
    });
    form->N2Click();
    ASSERT_TRUE(WaitForStatus("Текст полностью напечатан."));
    EXPECT_EQ(emu->Received(), Transmissions({"one", "LOADED", "three"}));
}

TEST_F(PrintJob, AnEmptyMemoGivesTheDialogAndLeavesThePortOpen) {
    StartRegister();
    form->Memo1->SetText("");
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    test::WhenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        box->button(QMessageBox::Ok)->click();
    });
    form->Button3->Click();
    EXPECT_EQ(platform::qt::FromQt(text), "Нет текста для печати!");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(form->Edit2->Text(), "Порт подключен.") << "the status was shown before the dialog";
    EXPECT_TRUE(form->port);
    EXPECT_TRUE(flag_port);
    EXPECT_FALSE(platform::SerialDevice::Open("\\\\.\\COM1")) << "held until the next job or the end";
    test::Pump(std::chrono::milliseconds(100));
    EXPECT_EQ(emu->Received(), "");
}

TEST_F(PrintJob, AJobGoesOnAndEndsWhileTheDialogIsOpen) {
    const std::vector<std::string> lines = {"a", "b", "c"};
    form->Memo1->SetText(Join(lines));
    StartRegister({"--delay", "80"});
    form->Button3->Click();
    ASSERT_TRUE(WaitForReceived(2));
    form->Memo1->SetText("");
    std::string status_in_dialog;
    test::WhenModal<QMessageBox>([&](QMessageBox* box) {
        // Replies and ticks are still handled in the dialog's own loop.
        WaitUntil([&] { return !flag_font && !flag_stroka && !flag_com_stroka; });
        status_in_dialog = form->Edit2->Text();
        box->button(QMessageBox::Ok)->click();
    });
    form->Button3->Click();
    EXPECT_EQ(status_in_dialog, "Текст полностью напечатан.")
        << "the old job finished on the reopened port with the memo now empty";
    EXPECT_EQ(emu->Received(), Transmissions({"a"}));
    ExpectPortClosed();
}

TEST_F(PrintJob, AJobTimesOutWhileTheErrorReportIsOpen) {
    StartRegister({"--silent-from", "1"});
    form->Button3->Click();
    ASSERT_TRUE(WaitForReceived(1));
    test::Widget<QComboBox>(form->ComboBox1)->setEditText("abc");
    std::string status_in_box;
    QString box_text;
    test::WhenModal<QMessageBox>([&](QMessageBox* box) {
        box_text = box->text();
        WaitUntil([&] { return form->Edit2->Text() == "Нет ответа от KKM."; });
        status_in_box = form->Edit2->Text();
        box->button(QMessageBox::Ok)->click();
    });
    platform::Application::Instance()->Dispatch([&] { form->Button3Click(); });
    EXPECT_EQ(box_text, "'abc' is not a valid integer value.");
    EXPECT_EQ(status_in_box, "Нет ответа от KKM.") << "the real timer ticked inside the box";
    ExpectPortClosed();
}

}  // namespace
