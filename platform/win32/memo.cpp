#include "platform/win32/controls.h"

#include <commctrl.h>
#include <imm.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "platform/cp1251.h"

#include "platform/sysutils.h"

namespace platform::win32 {
namespace {

// Line breaks as the edit control shows them: a lone CR and a lone LF become CR LF.
std::wstring WithControlBreaks(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'\r' || c == L'\n') {
            out += L"\r\n";
            if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

constexpr UINT_PTR kMemoSubclass = 1;

bool AllHeld(const wchar_t* text, std::size_t size) {
    return cp1251::HoldsAll(std::u16string_view(reinterpret_cast<const char16_t*>(text), size));
}

std::wstring Kept(std::wstring text) {
    text.resize(cp1251::ReplaceMissing(reinterpret_cast<char16_t*>(text.data()), text.size()));
    return text;
}

LRESULT CALLBACK MemoEditProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR held_high);

// An input method's finished text, as the control would take it from the context itself
// (when asked to with EIMES_GETCOMPSTRATONCE), past every message the memo looks at.
std::wstring InputMethodResult(HWND window) {
    std::wstring text;
    if (HIMC context = ::ImmGetContext(window)) {
        const LONG bytes = ::ImmGetCompositionStringW(context, GCS_RESULTSTR, nullptr, 0);
        if (bytes > 0) {
            text.resize(static_cast<std::size_t>(bytes) / sizeof(wchar_t));
            const LONG got = ::ImmGetCompositionStringW(context, GCS_RESULTSTR, text.data(), static_cast<DWORD>(bytes));
            text.resize(got > 0 ? static_cast<std::size_t>(got) / sizeof(wchar_t) : 0);
        }
        ::ImmReleaseContext(window, context);
    }
    return text;
}

// A character outside the BMP comes as two messages, its high half first: the half is
// held back (in the subclass's own data, which lives as long as the window) until the
// next one shows whether it is a whole character, which becomes a single "?".
LRESULT Character(HWND window, UINT message, WPARAM wparam, LPARAM lparam, DWORD_PTR held_high) {
    const auto c = static_cast<wchar_t>(wparam);
    if (held_high) ::SetWindowSubclass(window, MemoEditProc, kMemoSubclass, 0);
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (held_high) ::DefSubclassProc(window, message, L'?', lparam);
        ::SetWindowSubclass(window, MemoEditProc, kMemoSubclass, c);
        return 0;
    }
    // A low half ends the held one: one character, one "?". Alone it is "?" as well.
    if (c >= 0xDC00 && c <= 0xDFFF) return ::DefSubclassProc(window, message, L'?', lparam);
    if (held_high) ::DefSubclassProc(window, message, L'?', lparam);
    return ::DefSubclassProc(window, message, AllHeld(&c, 1) ? c : L'?', lparam);
}

// The memo holds only what the code page has, so that what it shows is what a save
// writes and a job sends: whatever comes in (typed, from an input method, pasted, or put
// in by another program, or an input method's finished text) has "?" for what the code page lacks. Only the text coming in is
// looked at, never the whole text again. Pasted text also keeps the memo a plain list of
// lines: its breaks, whatever their form, become the memo's own.
LRESULT CALLBACK MemoEditProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR held_high) {
    switch (message) {
        case WM_CHAR:
            // Ctrl+V: our paste, whichever way the control would take it.
            if (wparam == 0x16) return ::SendMessageW(window, WM_PASTE, 0, 0);
            return Character(window, message, wparam, lparam, held_high);
        case WM_IME_CHAR: return Character(window, message, wparam, lparam, held_high);
        case WM_IME_COMPOSITION:
            if (lparam & GCS_RESULTSTR) {
                // Through EM_REPLACESEL below, as one change to undo. Without the flag the
                // control still follows the composition, and neither it nor the input
                // method (which would send the text again as WM_IME_CHAR) puts the text in.
                const bool read_only = ::GetWindowLongPtrW(window, GWL_STYLE) & ES_READONLY;
                const std::wstring text = read_only ? std::wstring() : InputMethodResult(window);
                if (!text.empty()) ::SendMessageW(window, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
                return ::DefSubclassProc(window, message, wparam, lparam & ~static_cast<LPARAM>(GCS_RESULTSTR));
            }
            break;
        case WM_UNICHAR:
            if (wparam == UNICODE_NOCHAR) return TRUE;
            return Character(window, WM_CHAR, wparam > 0xFFFF || (wparam >= 0xD800 && wparam <= 0xDFFF) ? L'?' : wparam,
                             lparam, held_high);
        case WM_KEYDOWN:
            // Shift+Insert too, which the control would paste by itself.
            if (wparam == VK_INSERT && ::GetKeyState(VK_SHIFT) < 0 && ::GetKeyState(VK_CONTROL) >= 0)
                return ::SendMessageW(window, WM_PASTE, 0, 0);
            break;
        case EM_REPLACESEL:
        case WM_SETTEXT:
            if (const auto* text = reinterpret_cast<const wchar_t*>(lparam)) {
                const std::size_t size = std::wcslen(text);
                if (!AllHeld(text, size)) {
                    const std::wstring kept = Kept(std::wstring(text, size));
                    return ::DefSubclassProc(window, message, wparam, reinterpret_cast<LPARAM>(kept.c_str()));
                }
            }
            break;
        case WM_PASTE: {
            if (::GetWindowLongPtrW(window, GWL_STYLE) & ES_READONLY) break;
            if (!::IsClipboardFormatAvailable(CF_UNICODETEXT) || !::OpenClipboard(window)) return 0;
            std::wstring text;
            if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
                if (auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
                    text = WithControlBreaks(chars);
                    ::GlobalUnlock(data);
                }
            }
            ::CloseClipboard();
            // Through EM_REPLACESEL above, which keeps what the code page holds.
            ::SendMessageW(window, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
            return 0;
        }
        default: break;
    }
    return ::DefSubclassProc(window, message, wparam, lparam);
}

// A new font brings margins of its own (a TrueType face's are wide): a row holds the
// layout's 27 characters only with the original's one-pixel margins.
void SetNarrowMargins(HWND edit, UINT dpi) {
    const int margin = Scaled(1, dpi);
    ::SendMessageW(edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(margin, margin));
}

}  // namespace

Win32Memo::Win32Memo(Form::Impl& form, const Bounds& bounds, WORD id) : ControlOf(bounds), form_(form), id_(id) {
    Recreate();
}

Win32Memo::~Win32Memo() {
    if (font_) ::DeleteObject(font_);
}

DWORD Win32Memo::Style() const {
    DWORD style = WS_TABSTOP | ES_MULTILINE | ES_LEFT | ES_AUTOVSCROLL | ES_NOHIDESEL;
    if (vertical_scroll_bar_) style |= WS_VSCROLL;
    // Without ES_AUTOHSCROLL a multi-line edit wraps at its width: words at a blank, and
    // a word longer than a row where the row ends.
    if (!word_wrap_) style |= ES_AUTOHSCROLL;
    if (want_returns_) style |= ES_WANTRETURN;
    return style;
}

void Win32Memo::Recreate() {
    HWND old = window_;
    std::wstring text = old ? WindowText(old) : std::wstring();
    const bool had_focus = old && ::GetFocus() == old;
    HWND previous = old ? ::GetWindow(old, GW_HWNDPREV) : nullptr;

    HWND fresh = CreateChild(form_, L"EDIT", Style(), WS_EX_CLIENTEDGE, bounds_, id_);
    ::SetWindowSubclass(fresh, MemoEditProc, kMemoSubclass, 0);
    if (font_) ::SendMessageW(fresh, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    SetNarrowMargins(fresh, form_.dpi);
    ::SendMessageW(fresh, EM_SETLIMITTEXT, kMemoCapacity, 0);
    if (!text.empty()) ::SetWindowTextW(fresh, text.c_str());
    if (old) {
        // The new window takes the old one's place among its siblings.
        ::SetWindowPos(fresh, previous ? previous : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ::DestroyWindow(old);
    }
    window_ = fresh;
    if (had_focus) ::SetFocus(window_);
}

int Win32Memo::LineCount() {
    auto rows = static_cast<int>(::SendMessageW(window_, EM_GETLINECOUNT, 0, 0));
    if (rows <= 0) return 0;
    // The empty row after a line break at the very end is no line of its own.
    auto last = ::SendMessageW(window_, EM_LINEINDEX, static_cast<WPARAM>(rows - 1), 0);
    if (last >= 0 && ::SendMessageW(window_, EM_LINELENGTH, static_cast<WPARAM>(last), 0) == 0) --rows;
    return rows;
}

std::string Win32Memo::Line(int index) {
    if (index < 0 || index >= LineCount()) return {};
    auto start = ::SendMessageW(window_, EM_LINEINDEX, static_cast<WPARAM>(index), 0);
    if (start < 0) return {};
    auto length = static_cast<std::size_t>(::SendMessageW(window_, EM_LINELENGTH, static_cast<WPARAM>(start), 0));
    if (length == 0) return {};
    if (length < 0xFFFF) {
        // EM_GETLINE takes the buffer's size in its first character.
        std::vector<wchar_t> row(std::max<std::size_t>(length + 1, 2), L'\0');
        row[0] = static_cast<wchar_t>(row.size());
        auto copied = static_cast<std::size_t>(
            ::SendMessageW(window_, EM_GETLINE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(row.data())));
        return Narrow(std::wstring(row.data(), std::min(copied, length)));
    }
    // A row longer than EM_GETLINE can say: cut from the whole text.
    return Narrow(WindowText(window_).substr(static_cast<std::size_t>(start), length));
}

std::string Win32Memo::Text() const { return Narrow(WindowText(window_)); }

void Win32Memo::SetText(const std::string& text) {
    if (text.size() > kMemoCapacity) throw Exception("Text exceeds memo capacity");
    const std::wstring wide = WithControlBreaks(Widen(text));
    // One operation, one redraw.
    ::SendMessageW(window_, WM_SETREDRAW, FALSE, 0);
    const BOOL set = ::SetWindowTextW(window_, wide.c_str());
    ::SendMessageW(window_, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(window_, nullptr, TRUE);
    if (!set) throw Exception("Text exceeds memo capacity");
}

void Win32Memo::SetFont(const FontSpec& font) {
    HFONT made = CreateStandInFont(font, form_.dpi);
    if (!made) return;
    font_spec_ = font;
    ::SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(made), TRUE);
    SetNarrowMargins(window_, form_.dpi);
    if (font_) ::DeleteObject(font_);
    font_ = made;
}

void Win32Memo::ApplyDpi(UINT dpi) {
    Place(window_, bounds_, dpi);
    if (font_) SetFont(font_spec_);
    else SetNarrowMargins(window_, dpi);
}

void Win32Memo::SetVerticalScrollBar(bool on) {
    if (on == vertical_scroll_bar_) return;
    vertical_scroll_bar_ = on;
    Recreate();
}

void Win32Memo::SetWordWrap(bool on) {
    if (on == word_wrap_) return;
    word_wrap_ = on;
    Recreate();
}

void Win32Memo::SetWantReturns(bool on) {
    if (on == want_returns_) return;
    want_returns_ = on;
    Recreate();
}

KeyUse Win32Memo::Key(const MSG& message) {
    if (message.message != WM_KEYDOWN) return KeyUse::Default;
    if (message.wParam == VK_RETURN && want_returns_) return KeyUse::Control;
    if (message.wParam == VK_TAB && want_tabs_) return KeyUse::Control;
    return KeyUse::Default;
}

}  // namespace platform::win32
