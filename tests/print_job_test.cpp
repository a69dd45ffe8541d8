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
using test::Join;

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

TEST_F(PrintJob, APortThatCannotBeOpenedDuringAJobLeavesItToItsTimeOut) {
    StartRegister({"--silent-from", "1"});
    form->Button3->Click();
    ASSERT_TRUE(WaitForReceived(1));
    auto* combo = test::Widget<QComboBox>(form->ComboBox1);
    test::Retype(combo->lineEdit(), "200");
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
        test::Retype(combo->lineEdit(), text);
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
    test::Retype(combo->lineEdit(), "1");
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
    // Slow enough for the dialog to come and go, even in a sanitizer's build, before the
    // reply to line 1's command has the line read.
    StartRegister({"--delay", "600"});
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
    test::Retype(test::Widget<QComboBox>(form->ComboBox1)->lineEdit(), "abc");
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
