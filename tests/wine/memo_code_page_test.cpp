// What comes into the memo's edit control is what it can save and print: every way in
// keeps only what CP1251 holds, and the text shown, the file saved and the bytes at the
// register are then the same.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "code_page_cases.h"
#include "platform/cp1251.h"
#include "register_stream.h"
#include "support.h"
#include "wine/remote_register.h"
#include "wine/win32_test.h"

#include <imm.h>

namespace {

using platform::win32::HandleOf;
using platform::win32::WindowText;
using test::kCodePageCases;
using wine_test::PressKey;

std::wstring W(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

void Pump() { platform::Application::Instance()->ProcessMessages(); }

void PutOnClipboard(HWND owner, const std::wstring& text) {
    ASSERT_TRUE(::OpenClipboard(owner));
    ::EmptyClipboard();
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(::GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    ::SetClipboardData(CF_UNICODETEXT, memory);
    ::CloseClipboard();
}

// A key with Ctrl held, through the message loop as the keyboard gives it.
void PressWithControl(WORD key) {
    BYTE state[256] = {};
    ::GetKeyboardState(state);
    const BYTE saved = state[VK_CONTROL];
    state[VK_CONTROL] = 0x80;
    ::SetKeyboardState(state);
    HWND focus = ::GetFocus();
    const UINT scan = ::MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    ::PostMessageW(focus, WM_KEYDOWN, key, 1 | (scan << 16));
    ::PostMessageW(focus, WM_KEYUP, key, 1 | (scan << 16) | (3u << 30));
    Pump();
    state[VK_CONTROL] = saved;
    ::SetKeyboardState(state);
}

// Each way text comes into the control. Keys and an input method's characters come a
// code unit a message, a character outside the BMP as two, as the system sends them.
struct Way {
    const char* name;
    bool keys;  // a control character comes by no key
    void (*enter)(HWND memo, const std::wstring& text);
};

void Posted(HWND memo, UINT message, const std::wstring& text) {
    for (wchar_t c : text) ::PostMessageW(memo, message, c, 1);
    Pump();
}

// As an input method finishes a composition: the text first shown as composed, then
// made the result, in the memo's own input context. The control takes the result from
// the input method's characters, or, where a program has asked it to
// (EIMES_GETCOMPSTRATONCE), straight from the context.
void Composed(HWND memo, const std::wstring& text) {
    HIMC context = ::ImmGetContext(memo);
    ASSERT_NE(context, nullptr);
    const auto bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    EXPECT_TRUE(::ImmSetCompositionStringW(context, SCS_SETSTR, const_cast<wchar_t*>(text.c_str()), bytes, nullptr, 0));
    EXPECT_TRUE(::ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_COMPLETE, 0));
    ::ImmReleaseContext(memo, context);
    Pump();
}

const Way kWays[] = {
    {"typed", true, [](HWND, const std::wstring& text) { wine_test::TypeText(text); }},
    {"from an input method", false, [](HWND memo, const std::wstring& text) { Posted(memo, WM_IME_CHAR, text); }},
    {"finished by an input method", false, Composed},
    {"finished by an input method, the control taking it whole", false,
     [](HWND memo, const std::wstring& text) {
         const LRESULT was = ::SendMessageW(memo, EM_SETIMESTATUS, EMSIS_COMPOSITIONSTRING, EIMES_GETCOMPSTRATONCE);
         Composed(memo, text);
         ::SendMessageW(memo, EM_SETIMESTATUS, EMSIS_COMPOSITIONSTRING, was);
     }},
    {"as one UTF-32 character", false,
     [](HWND memo, const std::wstring& text) {
         const char32_t c = text.size() == 2 ? 0x10000 + ((text[0] - 0xD800) << 10) + (text[1] - 0xDC00) : text[0];
         ::SendMessageW(memo, WM_UNICHAR, c, 0);
     }},
    {"pasted with Ctrl+V", false,
     [](HWND memo, const std::wstring& text) {
         PutOnClipboard(memo, text);
         PressWithControl('V');
     }},
    {"pasted with Shift+Insert", false,
     [](HWND memo, const std::wstring& text) {
         PutOnClipboard(memo, text);
         PressKey(VK_INSERT, true);
     }},
    {"pasted from the control's menu", false,
     [](HWND memo, const std::wstring& text) {
         PutOnClipboard(memo, text);
         ::SendMessageW(memo, WM_PASTE, 0, 0);
     }},
    {"put in by another program", false,
     [](HWND memo, const std::wstring& text) { ::SendMessageW(memo, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str())); }},
};

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MemoCodePage : public test::WindowTest {
protected:
    void SetUp() override {
        test::WindowTest::SetUp();
        memo = HandleOf(*form->Memo1);
        form->Memo1->SetFocus();
    }
    // A line a way, every character of the table in it, then the trial's text pasted whole.
    void EnterEverything() {
        form->Memo1->SetText("");
        for (const Way& way : kWays) {
            wine_test::TypeText(std::wstring(1, static_cast<wchar_t>(L'A' + (&way - kWays))));
            for (const test::CodePageCase& c : kCodePageCases)
                if (!way.keys || c.typeable) way.enter(memo, W(c.entered));
            PressKey(VK_RETURN);
        }
        PutOnClipboard(memo, L"Итого =5000.00 \u20BD\n\u2713 caf\u00E9 \U0001F600 №5 — «ё»\n");
        PressWithControl('V');
    }
    HWND memo = nullptr;
};

TEST_F(MemoCodePage, EveryWayInKeepsOnlyWhatTheCodePageHolds) {
    for (const Way& way : kWays) {
        for (const test::CodePageCase& c : kCodePageCases) {
            if (way.keys && !c.typeable) continue;
            form->Memo1->SetText("<>");
            ::SendMessageW(memo, EM_SETSEL, 1, 1);
            way.enter(memo, W(c.entered));
            const std::string kept = "<" + c.kept + ">";
            EXPECT_EQ(WindowText(memo), platform::win32::Widen(kept)) << c.name << ", " << way.name << ": what the memo shows";
            EXPECT_EQ(form->Memo1->Text(), kept) << c.name << ", " << way.name << ": what it saves and prints";
            DWORD caret = 0;
            ::SendMessageW(memo, EM_GETSEL, 0, reinterpret_cast<LPARAM>(&caret));
            EXPECT_EQ(caret, 1 + c.kept.size()) << c.name << ", " << way.name;
        }
    }
    // A half of a character alone is no character either.
    form->Memo1->SetText("");
    wine_test::TypeText(std::wstring{L'a', wchar_t(0xD83D), L'b', wchar_t(0xDE00), wchar_t(0xD83D)});
    wine_test::TypeText(L"c");
    EXPECT_EQ(form->Memo1->Text(), "a?b??c");
}

TEST_F(MemoCodePage, ATextOfAnotherProgramIsKeptAsTheCodePageHoldsIt) {
    ::SetWindowTextW(memo, L"\u20BD \U0001F600 ok");
    EXPECT_EQ(WindowText(memo), L"? ? ok");
    EXPECT_EQ(form->Memo1->Text(), "? ? ok");
}

TEST_F(MemoCodePage, UndoGivesBackTheTextAsItWasKept) {
    // Pasted, and an input method's text that the control takes whole: one change each.
    for (const std::string_view name : {"pasted with Ctrl+V", "finished by an input method, the control taking it whole"}) {
        const Way* way = std::find_if(std::begin(kWays), std::end(kWays), [&](const Way& w) { return w.name == name; });
        ASSERT_NE(way, std::end(kWays)) << name;
        form->Memo1->SetText("");
        way->enter(memo, L"\u20BD1\U0001F600");
        EXPECT_EQ(form->Memo1->Text(), "?1?") << way->name;
        ::SendMessageW(memo, EM_UNDO, 0, 0);
        EXPECT_EQ(form->Memo1->Text(), "") << way->name;
        ::SendMessageW(memo, EM_UNDO, 0, 0);  // the control's undo undoes itself
        EXPECT_EQ(WindowText(memo), L"?1?") << way->name;
        EXPECT_EQ(form->Memo1->Text(), "?1?") << way->name;
    }
}

TEST_F(MemoCodePage, WhatIsShownIsWhatIsSaved) {
    EnterEverything();
    const std::wstring shown = WindowText(memo);
    EXPECT_NE(shown.find(L"Итого =5000.00 ?\r\n? caf? ? №5 — «ё»\r\n"), std::wstring::npos) << platform::win32::Narrow(shown);
    test::TempDir dir;
    const auto path = dir.path() / "entered.txt";
    wine_test::FileDialogSeen seen;
    wine_test::BoxSeen box;
    auto dialog = wine_test::WhenFileDialog(seen, path.wstring());
    auto message = wine_test::WhenMessageBox(box);
    form->N3Click();
    ASSERT_TRUE(dialog->Answered());
    EXPECT_EQ(box.text, "Файл  сохранен.");
    const std::string saved = Slurp(path);
    EXPECT_EQ(platform::win32::Widen(saved), shown) << "the file holds what the memo shows";
}

TEST_F(MemoCodePage, AMemoMadeReadOnlyTakesNoInputMethodText) {
    form->Memo1->SetText("kept");
    ::SendMessageW(memo, EM_SETREADONLY, TRUE, 0);
    for (const LPARAM status : {LPARAM{0}, LPARAM{EIMES_GETCOMPSTRATONCE}}) {
        ::SendMessageW(memo, EM_SETIMESTATUS, EMSIS_COMPOSITIONSTRING, status);
        Composed(memo, L"x\u20BD");
        EXPECT_EQ(form->Memo1->Text(), "kept") << "status " << status;
    }
}

// Under scripts/test-windows with the register's service.
class MemoCodePageOnTheRegister : public MemoCodePage {
protected:
    void SetUp() override {
        if (!test::VirtualRegister::Available()) GTEST_SKIP() << "needs the virtual register: run scripts/test-windows";
        MemoCodePage::SetUp();
    }
};

TEST_F(MemoCodePageOnTheRegister, WhatIsShownIsWhatTheRegisterGets) {
    EnterEverything();
    const std::string shown = platform::win32::Narrow(WindowText(memo));
    test::VirtualRegister emu;
    form->Button3->Click();
    ASSERT_TRUE(test::WaitUntil([&] { return form->Edit2->Text() == "Текст полностью напечатан."; }, std::chrono::seconds(30)))
        << form->Edit2->Text() << "; " << emu.Errors();
    EXPECT_EQ(emu.Received(), test::Transmissions(test::Split(shown)));
    EXPECT_EQ(emu.Stop(), 0);
}

}  // namespace
