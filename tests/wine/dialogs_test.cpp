// Receipt files through the menu and the system's own file dialogs under Wine.
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "support.h"
#include "wine/win32_test.h"

#include <commdlg.h>

namespace {

using test::TempDir;
using wine_test::BoxSeen;
using wine_test::FileDialogSeen;

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A literal with NULs inside, all of it.
template <std::size_t N>
std::wstring WithNuls(const wchar_t (&text)[N]) {
    return std::wstring(text, N - 1);
}

void Spit(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

class FilesThroughTheMenu : public test::WindowTest {
protected:
    // Saves through "Сохранить"; the box that followed, if any, is in `box`.
    FileDialogSeen Save(const std::filesystem::path& path) { return Run(path, [&] { form->N3Click(); }); }
    FileDialogSeen Load(const std::filesystem::path& path) {
        return Run(path, [&] { platform::Application::Instance()->Dispatch([&] { form->N2Click(); }); });
    }
    FileDialogSeen Run(const std::filesystem::path& path, const std::function<void()>& action) {
        box = BoxSeen{};
        FileDialogSeen seen;
        auto dialog = wine_test::WhenFileDialog(seen, path.wstring());
        auto message = wine_test::WhenMessageBox(box);
        action();
        EXPECT_TRUE(dialog->Answered() && !dialog->TimedOut()) << "the file dialog opened and was answered";
        return seen;
    }

    TempDir dir;
    BoxSeen box;
};

TEST_F(FilesThroughTheMenu, TheDialogsAskForWhatTheProgramWants) {
    for (platform::FileDialog* dialog : {form->OpenDialog1, form->SaveDialog1}) {
        const platform::win32::DialogRequest request = platform::win32::RequestOf(*dialog);
        EXPECT_EQ(request.filter, WithNuls(L"Текстовый (*.txt)\0*.txt\0Любой файл (*.*)\0*.*\0\0"));
        EXPECT_EQ(request.file, L"*.txt");
        EXPECT_EQ(request.filter_index, 1u);
        EXPECT_TRUE(request.flags & OFN_HIDEREADONLY) << "no read-only box";
        EXPECT_FALSE(request.flags & (OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST)) << "a typed name is taken as it is";
        EXPECT_FALSE(request.flags & OFN_OVERWRITEPROMPT) << "no question before replacing";
        EXPECT_TRUE(request.flags & OFN_ENABLESIZING) << "resizable";
        EXPECT_TRUE(request.flags & OFN_EXPLORER);
        EXPECT_TRUE(request.flags & OFN_DONTADDTORECENT) << "the program leaves no trace of its files";
    }
    EXPECT_EQ(platform::win32::DialogFilter("A|a|B|b"), WithNuls(L"A\0a\0B\0b\0\0"));
    EXPECT_EQ(platform::win32::DialogFilter(""), WithNuls(L"\0"));
}

TEST_F(FilesThroughTheMenu, TheSampleSavesTo238BytesUnderACyrillicName) {
    auto path = dir.path() / std::filesystem::path(u8"Образец чека 1.txt");
    FileDialogSeen first = Save(path);
    EXPECT_EQ(first.proposed, L"*.txt") << "first opening";
    EXPECT_EQ(first.filter, L"Текстовый (*.txt)");
    EXPECT_FALSE(first.read_only_box);
    EXPECT_EQ(box.text, "Файл  сохранен.");
    EXPECT_EQ(box.caption, "Сообщение");
    EXPECT_FALSE(box.any_icon);
    const std::string bytes = Slurp(path);
    EXPECT_EQ(bytes.size(), 238u);
    EXPECT_EQ(bytes, form->Memo1->Text());
    EXPECT_EQ(bytes.substr(0, 4), "\xCE\xCE\xCE ") << "CP1251 bytes, not UTF-8";

    // The next save proposes that file; saving onto it replaces it without a question.
    form->Memo1->SetText("x");
    FileDialogSeen again = Save(path);
    EXPECT_EQ(again.proposed, path.filename().wstring());
    EXPECT_EQ(Slurp(path), "x");

    auto bare = dir.path() / "no extension";
    Save(bare);
    EXPECT_EQ(Slurp(bare), "x");
    EXPECT_FALSE(std::filesystem::exists(bare.wstring() + L".txt")) << "no extension is added";
}

TEST_F(FilesThroughTheMenu, LoadedTheLinesKeepTheirBreaksAndAMissingFileIsReported) {
    const std::string before = form->Memo1->Text();
    auto missing = dir.path() / "typed but missing.txt";
    Load(missing);
    EXPECT_EQ(box.text, "Cannot open file " + platform::PathText(missing) + ".");
    EXPECT_EQ(form->Memo1->Text(), before) << "the text stays";

    auto file = dir.path() / "lines.txt";
    Spit(file, "one\ntwo\rthree\r\n");
    FileDialogSeen seen = Load(file);
    EXPECT_EQ(seen.proposed, missing.filename().wstring()) << "the open dialog proposes the typed name next time";
    EXPECT_EQ(form->Memo1->Text(), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(form->Memo1->LineCount(), 3);

    form->OpenDialog1->FilterIndex = 2;
    FileDialogSeen other = Load(file);
    EXPECT_EQ(other.filter, L"Любой файл (*.*)") << "the type is remembered like the name";
    EXPECT_EQ(form->OpenDialog1->FilterIndex, 2);
}

}  // namespace
