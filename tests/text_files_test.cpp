// The line-break rules run under Wine too; the rest needs POSIX files and Qt's dialogs
// (tests/wine has the Win32 counterparts).
#ifndef _WIN32
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <sys/file.h>
#include <fcntl.h>
#endif

#include <fstream>
#include <iterator>

#include "platform/files.h"
#ifndef _WIN32
#include "platform/qt/memo.h"
#endif
#include "platform/text_lines.h"
#include "support.h"

namespace {

#ifndef _WIN32
using test::TempDir;
using test::Widget;
using test::WindowTest;

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spit(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

#endif

TEST(ReadForm, LineBreaksAndNul) {
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\rb\r", "a\r\nb\r\n"},
        {"a\n\rb", "a\r\n\r\nb"},        // LF then CR: two breaks, an empty line between
        {"a\r\r\nb", "a\r\n\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {std::string("ab\0cd", 5), "ab"},
        {std::string("\0abc", 4), ""},
        {"", ""},
        {"\t\x01\x7f\x80\x98\xff", "\t\x01\x7f\x80\x98\xff"},
        {"\xEF\xBB\xBFtext", "\xEF\xBB\xBFtext"},   // a byte-order mark is three characters
        {std::string("\xFF\xFEt\0e\0", 6), "\xFF\xFEt"},  // UTF-16 ends at its first NUL
    };
    for (const Case& c : cases) EXPECT_EQ(platform::TextFromFileBytes(c.bytes), c.text) << c.bytes;
}

#ifndef _WIN32
TEST(Files, WholeFileErrorsNameThePath) {
    TempDir dir;
    auto missing = dir / std::filesystem::path(u8"нет такого.txt");
    try {
        platform::ReadWholeFile(missing);
        ADD_FAILURE();
    } catch (const platform::Exception& error) {
        EXPECT_EQ(error.Message(), "Cannot open file " + platform::PathText(missing));
        EXPECT_NE(error.Message().find("\xED\xE5\xF2"), std::string::npos) << "the path shows in CP1251";
    }
    EXPECT_THROW(platform::ReadWholeFile(dir.path()), platform::Exception) << "a folder";
    try {
        platform::WriteWholeFile(dir / "no-folder" / "x.txt", "x");
        ADD_FAILURE();
    } catch (const platform::Exception& error) {
        EXPECT_EQ(error.Message(), "Cannot create file " + platform::PathText(dir / "no-folder" / "x.txt"));
    }
    try {
        platform::WriteWholeFile("/dev/full", "x");
        ADD_FAILURE();
    } catch (const platform::Exception& error) {
        EXPECT_EQ(error.Message(), "Stream write error");
    }
}

TEST(Files, SharingAsTheFilesWant) {
    TempDir dir;
    auto path = dir / "held.txt";
    Spit(path, "kept");
    int writer = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    EXPECT_THROW(platform::ReadWholeFile(path), platform::Exception) << "held open for writing";
    EXPECT_THROW(platform::WriteWholeFile(path, "new"), platform::Exception);
    EXPECT_EQ(Slurp(path), "kept") << "a file we cannot have stays untouched";
    ::close(writer);

    int reader = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(reader, LOCK_SH), 0);
    EXPECT_EQ(platform::ReadWholeFile(path), "kept") << "readers share";
    EXPECT_THROW(platform::WriteWholeFile(path, "new"), platform::Exception) << "but keep writers out";
    ::close(reader);
    platform::WriteWholeFile(path, "new");
    EXPECT_EQ(Slurp(path), "new");
}

// Drives the real file dialog: types a name and confirms it, or cancels.
struct DialogAnswer {
    explicit DialogAnswer(QString name = {}) : typed(std::move(name)) {}
    QString typed;                 // empty: cancel
    QString proposed_file;         // what the dialog proposed when it opened
    QString proposed_filter;
};

void AnswerFileDialog(DialogAnswer& answer) {
    test::WhenModal<QFileDialog>([&answer](QFileDialog* dialog) {
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        answer.proposed_file = name ? name->text() : QString();
        answer.proposed_filter = dialog->selectedNameFilter();
        if (answer.typed.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(answer.typed);
        static_cast<QDialog*>(dialog)->accept();
    });
}

QString Q(const std::filesystem::path& path) { return platform::qt::ToQtPath(path); }

class FilesThroughTheMenu : public WindowTest {
protected:
    // Saves through "Сохранить"; returns the text of the box that followed, if any.
    QString Save(DialogAnswer& answer) {
        QString box_text;
        AnswerFileDialog(answer);
        if (!answer.typed.isEmpty()) {
            test::WhenModal<QMessageBox>([&](QMessageBox* box) {
                box_text = box->text();
                box_caption = box->windowTitle();
                box_icon = box->icon();
                box->button(QMessageBox::Ok)->click();
            });
        }
        form->N3Click();
        return box_text;
    }
    QString Load(DialogAnswer& answer, bool expect_error = false) {
        QString box_text;
        AnswerFileDialog(answer);
        if (expect_error) {
            test::WhenModal<QMessageBox>([&](QMessageBox* box) {
                box_text = box->text();
                box->button(QMessageBox::Ok)->click();
            });
        }
        platform::Application::Instance()->Dispatch([&] { form->N2Click(); });
        return box_text;
    }
    QString SaveWithError(DialogAnswer& answer) {
        QString box_text;
        AnswerFileDialog(answer);
        test::WhenModal<QMessageBox>([&](QMessageBox* box) {
            box_text = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        platform::Application::Instance()->Dispatch([&] { form->N3Click(); });
        return box_text;
    }

    TempDir dir;
    QString box_caption;
    QMessageBox::Icon box_icon = QMessageBox::Critical;
};

TEST_F(FilesThroughTheMenu, TheSampleSavesTo238BytesUnderACyrillicName) {
    auto path = dir / std::filesystem::path(u8"Образец чека 1.txt");
    DialogAnswer answer{Q(path)};
    EXPECT_EQ(Save(answer), QString::fromUtf16(u"Файл  сохранен."));
    EXPECT_EQ(box_caption, QString::fromUtf16(u"Сообщение"));
    EXPECT_EQ(box_icon, QMessageBox::NoIcon);
    EXPECT_EQ(answer.proposed_file, "*.txt") << "first opening";
    EXPECT_EQ(answer.proposed_filter, QString::fromUtf16(u"Текстовый (*.txt)"));
    std::string bytes = Slurp(path);
    EXPECT_EQ(bytes.size(), 238u);
    EXPECT_EQ(bytes, form->Memo1->Text());
    EXPECT_EQ(bytes.substr(0, 4), "\xCE\xCE\xCE ") << "CP1251 bytes, not UTF-8";
    EXPECT_EQ(bytes.substr(bytes.size() - 10), "\r\n\r\n\r\n\r\n\r\n");

    // The next save proposes that file; saving onto it replaces it without a question.
    form->Memo1->SetText("x");
    DialogAnswer again{Q(path)};
    Save(again);
    EXPECT_EQ(again.proposed_file, Q(path.filename()));
    EXPECT_EQ(Slurp(path), "x");
}

TEST_F(FilesThroughTheMenu, LoadedAndSavedAgainTheLinesKeepTheirBreaks) {
    struct Case {
        std::string file, saved_again;
        int lines;
    };
    const Case cases[] = {
        {"one\r\ntwo\r\n", "one\r\ntwo\r\n", 2},
        {"one\ntwo\n", "one\r\ntwo\r\n", 2},
        {"one\rtwo", "one\r\ntwo", 2},
        {"one\r\ntwo\r\n\r\n", "one\r\ntwo\r\n\r\n", 3},
        {"", "", 0},
        {std::string("cut\0here", 8), "cut", 1},
        {"\xEF\xBB\xBF\xD0\x9F", "\xEF\xBB\xBF\xD0\x9F", 1},
        {"\xA0nbsp\xA0 \x98", "\xA0nbsp\xA0 \x98", 1},
        {std::string(60, 'w') + "\r\n", std::string(60, 'w') + "\r\n", 3},
    };
    int index = 0;
    for (const Case& c : cases) {
        auto in = dir / ("in" + std::to_string(index) + ".txt");
        auto out = dir / ("out" + std::to_string(index++));
        Spit(in, c.file);
        DialogAnswer load{Q(in)};
        Load(load);
        EXPECT_EQ(form->Memo1->LineCount(), c.lines) << c.file;
        DialogAnswer save{Q(out)};
        Save(save);
        EXPECT_EQ(Slurp(out), c.saved_again) << c.file;
        EXPECT_FALSE(std::filesystem::exists(out.string() + ".txt")) << "no extension is added";
    }
}

TEST_F(FilesThroughTheMenu, CancellingChangesNothing) {
    const std::string before = form->Memo1->Text();
    DialogAnswer cancel_save;
    EXPECT_EQ(Save(cancel_save), QString());
    DialogAnswer cancel_load;
    Load(cancel_load);
    EXPECT_EQ(form->Memo1->Text(), before);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    DialogAnswer look;
    Load(look);
    EXPECT_EQ(look.proposed_file, "*.txt") << "the proposal is still the first one";
}

TEST_F(FilesThroughTheMenu, EachDialogRemembersItsOwnFileAndType) {
    auto loaded = dir / "loaded.txt";
    auto saved = dir / "saved.txt";
    Spit(loaded, "loaded");
    DialogAnswer save{Q(saved)};
    Save(save);
    DialogAnswer load{Q(loaded)};
    Load(load);
    form->OpenDialog1->FilterIndex = 2;
    DialogAnswer next_save;
    Save(next_save);
    EXPECT_EQ(next_save.proposed_file, "saved.txt") << "loading did not change the save proposal";
    DialogAnswer next_load;
    Load(next_load);
    EXPECT_EQ(next_load.proposed_file, "loaded.txt");
    EXPECT_EQ(next_load.proposed_filter, QString::fromUtf16(u"Любой файл (*.*)"));
}

TEST_F(FilesThroughTheMenu, ErrorsAreReportedAndTheTextStays) {
    const std::string before = form->Memo1->Text();
    auto missing = dir / "typed but missing.txt";
    DialogAnswer load_missing{Q(missing)};
    EXPECT_EQ(Load(load_missing, true), "Cannot open file " + Q(missing) + ".");
    EXPECT_EQ(form->Memo1->Text(), before);
    DialogAnswer look;
    Load(look);
    EXPECT_EQ(look.proposed_file, Q(missing.filename())) << "the open dialog proposes the typed path next time";

    DialogAnswer full{QString("/dev/full")};
    EXPECT_EQ(SaveWithError(full), "Stream write error.");
    auto held = dir / "held.txt";
    Spit(held, "kept");
    int holder = ::open(held.c_str(), O_RDWR);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    DialogAnswer held_save{Q(held)};
    EXPECT_EQ(SaveWithError(held_save), "Cannot create file " + Q(held) + ".");
    ::close(holder);
    EXPECT_EQ(Slurp(held), "kept");

    auto huge = dir / "huge.txt";
    Spit(huge, std::string(platform::qt::kMemoCapacity + 1, 'h'));
    DialogAnswer load_huge{Q(huge)};
    EXPECT_EQ(Load(load_huge, true), "Text exceeds memo capacity.");
    EXPECT_EQ(form->Memo1->Text(), before);
}

TEST_F(FilesThroughTheMenu, AnEqualTextLeavesTheMemoUntouched) {
    auto same = dir / "same.txt";
    Spit(same, form->Memo1->Text());
    auto* memo = Widget<QPlainTextEdit>(form->Memo1);
    memo->moveCursor(QTextCursor::End);
    int revision = memo->document()->revision();
    DialogAnswer load{Q(same)};
    Load(load);
    EXPECT_EQ(memo->document()->revision(), revision);
    EXPECT_TRUE(memo->textCursor().atEnd()) << "the operator's place in the text is kept";
}

#endif

}  // namespace
