// What comes into the memo is what it can save and print: every way in (keys, the
// clipboard, a drop, an input method) keeps only what CP1251 holds, and the text on
// screen, the file saved and the bytes at the register are then the same.
#include <QClipboard>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>

#include <fstream>
#include <iterator>

#include "code_page_cases.h"
#include "platform/cp1251.h"
#include "platform/qt/memo.h"
#include "register_stream.h"
#include "support.h"
#include "virtual_register.h"

namespace {

using platform::qt::MemoView;
using test::kCodePageCases;

QString Q(const std::u16string& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

// Each way the operator brings text in, as the events that the desktop sends.
struct Way {
    const char* name;
    const char* mark;  // what opens its line
    bool keys;         // a control character comes by no key
    void (*enter)(MemoView*, const QString&);
};

void Typed(MemoView* memo, const QString& character) {
    // A key gives its whole character in one event, a pair of code units included.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, character);
    QApplication::sendEvent(memo, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, character);
    QApplication::sendEvent(memo, &release);
}

void Pasted(MemoView* memo, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    test::Key(memo, Qt::Key_V, Qt::ControlModifier);
}

void Dropped(MemoView* memo, const QString& text) {
    QMimeData data;
    data.setText(text);
    const QPoint at = memo->caretRect(memo->caretPosition()).center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(memo->viewport(), &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(memo->viewport(), &drop);
}

void Composed(MemoView* memo, const QString& text) {
    QInputMethodEvent composing(text, {});
    QApplication::sendEvent(memo, &composing);
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(memo, &commit);
}

const Way kWays[] = {
    {"typed", "T", true, Typed},
    {"pasted", "P", false, Pasted},
    {"dropped", "D", false, Dropped},
    {"from an input method", "I", false, Composed},
};

// The text as the operator reads it back: selected and copied.
QString ReadBack(MemoView* memo) {
    memo->selectAll();
    memo->copy();
    memo->setCaretPosition(memo->text().size());
    return QGuiApplication::clipboard()->text();
}

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MemoCodePage : public test::WindowTest {
protected:
    void SetUp() override {
        test::WindowTest::SetUp();
        memo = test::Widget<MemoView>(form->Memo1);
        form->Memo1->SetFocus();
    }
    MemoView* memo = nullptr;
};

TEST_F(MemoCodePage, EveryWayInKeepsOnlyWhatTheCodePageHolds) {
    for (const Way& way : kWays) {
        for (const test::CodePageCase& c : kCodePageCases) {
            if (way.keys && !c.typeable) continue;
            form->Memo1->SetText("<>");
            memo->setCaretPosition(1);
            way.enter(memo, Q(c.entered));
            const std::string kept = "<" + c.kept + ">";
            EXPECT_EQ(memo->toPlainText(), platform::qt::ToQt(kept)) << c.name << ", " << way.name << ": what the memo shows";
            EXPECT_EQ(form->Memo1->Text(), kept) << c.name << ", " << way.name << ": what it saves and prints";
            EXPECT_EQ(memo->caretPosition(), 1 + static_cast<int>(c.kept.size())) << c.name << ", " << way.name;
        }
    }
}

TEST_F(MemoCodePage, WhatIsShownIsWhatIsSavedAndWhatTheRegisterGets) {
    // A line a way, every character of the table in it, as the operator would bring it.
    form->Memo1->SetText("");
    for (const Way& way : kWays) {
        Typed(memo, way.mark);
        for (const test::CodePageCase& c : kCodePageCases)
            if (!way.keys || c.typeable) way.enter(memo, Q(c.entered));
        test::Key(memo, Qt::Key_Return);
    }
    // And the text of the trial that found the fault, pasted whole.
    Pasted(memo, QString::fromUtf16(u"\u0418\u0442\u043E\u0433\u043E =5000.00 \u20BD\n\u2713 caf\u00E9 \U0001F600 \u21165 \u2014 \u00AB\u0451\u00BB\n"));
    const QString shown = ReadBack(memo);
    EXPECT_TRUE(platform::cp1251::HoldsAll(std::u16string_view(reinterpret_cast<const char16_t*>(shown.utf16()),
                                                                static_cast<std::size_t>(shown.size()))))
        << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QString::fromUtf16(u"\u0418\u0442\u043E\u0433\u043E =5000.00 ?\n? caf? ? \u21165 \u2014 \u00AB\u0451\u00BB\n")))
        << shown.toStdString();

    // Saved through the menu.
    test::TempDir dir;
    const auto path = dir / "entered.txt";
    test::WhenModal<QFileDialog>([&](QFileDialog* dialog) {
        dialog->selectFile(platform::qt::ToQtPath(path));
        static_cast<QDialog*>(dialog)->accept();
    });
    test::WhenModal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Ok)->click(); });
    form->N3Click();
    const std::string saved = Slurp(path);
    QString breaks_as_saved = shown;
    breaks_as_saved.replace(u'\n', QStringLiteral("\r\n"));
    EXPECT_EQ(platform::qt::ToQt(saved), breaks_as_saved) << "the file holds what the memo shows";
    EXPECT_EQ(platform::qt::FromQt(breaks_as_saved), saved);

    // Printed.
    test::VirtualRegister emu;
    form->Button3->Click();
    ASSERT_TRUE(test::WaitUntil([&] { return form->Edit2->Text() == "Текст полностью напечатан."; }, std::chrono::seconds(20)))
        << form->Edit2->Text() << "; " << emu.Errors();
    EXPECT_EQ(emu.Received(), test::Transmissions(test::Split(saved))) << "the register gets the file's bytes";
    EXPECT_EQ(emu.Stop(), 0);
}

TEST_F(MemoCodePage, UndoAndRedoGiveBackTheTextAsItWasKept) {
    form->Memo1->SetText("");
    Pasted(memo, QString::fromUtf16(u"\u20BD1"));
    Typed(memo, QString::fromUtf16(u"\U0001F600"));
    Typed(memo, QString::fromUtf16(u"\u00E9"));
    EXPECT_EQ(form->Memo1->Text(), "?1??");
    memo->undo();
    EXPECT_EQ(form->Memo1->Text(), "?1");
    EXPECT_EQ(memo->toPlainText(), "?1");
    memo->undo();
    EXPECT_EQ(memo->toPlainText(), "");
    memo->redo();
    EXPECT_EQ(memo->toPlainText(), "?1");
    memo->redo();
    EXPECT_EQ(memo->toPlainText(), "?1??");
    EXPECT_EQ(form->Memo1->Text(), "?1??");
}

}  // namespace
