#include "platform/win32/controls.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/sysutils.h"

namespace platform::win32 {

void RunHandler(const Handler& handler) {
    if (auto* app = Application::Instance()) app->Dispatch(handler);
}

void Place(HWND control, const Bounds& bounds, UINT dpi) {
    const Bounds at = Scaled(bounds, dpi);
    ::SetWindowPos(control, nullptr, at.left, at.top, at.width, at.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND CreateChild(Form::Impl& form, const wchar_t* window_class, DWORD style, DWORD extended_style,
                 const Bounds& bounds, WORD id, const std::wstring& text) {
    const Bounds at = Scaled(bounds, form.dpi);
    HWND window = ::CreateWindowExW(extended_style, window_class, text.c_str(), WS_CHILD | WS_VISIBLE | style,
                                    at.left, at.top, at.width, at.height, form.window,
                                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), ::GetModuleHandleW(nullptr),
                                    nullptr);
    if (!window) throw Exception("Error creating window");
    if (form.font) ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(form.font), FALSE);
    return window;
}

// Labels ---------------------------------------------------------------------------------

Win32Label::Win32Label(Form::Impl& form, const Bounds& bounds, const std::string& text, WORD id)
    : ControlOf(bounds) {
    // The text as it is: an ampersand is no mnemonic here.
    window_ = CreateChild(form, L"STATIC", SS_LEFT | SS_NOPREFIX, 0, bounds, id, Widen(text));
    FitText();
}

void Win32Label::ApplyDpi(UINT dpi) {
    Place(window_, bounds_, dpi);
    FitText();
}

void Win32Label::FitText() {
    const std::wstring text = WindowText(window_);
    auto font = reinterpret_cast<HFONT>(::SendMessageW(window_, WM_GETFONT, 0, 0));
    HDC dc = ::GetDC(window_);
    HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
    SIZE extent{};
    if (::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent))
        ::SetWindowPos(window_, nullptr, 0, 0, extent.cx, extent.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (old) ::SelectObject(dc, old);
    ::ReleaseDC(window_, dc);
}

std::string Win32Label::Text() const { return Narrow(WindowText(window_)); }

// Single-line edits ----------------------------------------------------------------------

Win32Edit::Win32Edit(Form::Impl& form, const Bounds& bounds, WORD id) : ControlOf(bounds) {
    window_ = CreateChild(form, L"EDIT", WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, bounds, id);
}

std::string Win32Edit::Text() const { return Narrow(WindowText(window_)); }
void Win32Edit::SetText(const std::string& text) { ::SetWindowTextW(window_, Widen(text).c_str()); }

HBRUSH Win32Edit::Colour(HDC dc) {
    if (!button_face_) return nullptr;
    ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
    ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
    return ::GetSysColorBrush(COLOR_BTNFACE);
}

// The editable drop-down combo box ------------------------------------------------------

Win32ComboBox::Win32ComboBox(Form::Impl& form, const Bounds& bounds, WORD id) : ControlOf(bounds), dpi_(form.dpi) {
    window_ = CreateChild(form, L"COMBOBOX", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL, 0, bounds, id);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (::GetComboBoxInfo(window_, &info)) edit_ = info.hwndItem;
    UpdateDropDownHeight();
}

bool Win32ComboBox::Owns(HWND window) const { return window && (window == window_ || window == edit_); }

std::string Win32ComboBox::Text() const { return Narrow(WindowText(window_)); }

void Win32ComboBox::SetText(const std::string& text) {
    const std::wstring wide = Widen(text);
    completing_ = true;
    // A text that is one of the items selects it, so that the list and the arrow keys
    // go on from there.
    auto item = ::SendMessageW(window_, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(wide.c_str()));
    if (item != CB_ERR) ::SendMessageW(window_, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
    ::SetWindowTextW(window_, wide.c_str());
    completing_ = false;
}

void Win32ComboBox::AddItem(const std::string& item) {
    ::SendMessageW(window_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item).c_str()));
}

void Win32ComboBox::SetDropDownCount(int rows) {
    drop_down_rows_ = std::max(1, rows);
    UpdateDropDownHeight();
}

void Win32ComboBox::SetItemHeight(int pixels) {
    if (pixels <= 0) return;
    item_height_ = pixels;
    ::SendMessageW(window_, CB_SETITEMHEIGHT, 0, Scaled(pixels, dpi_));
    UpdateDropDownHeight();
}

// The field's height follows the font, which the form has already changed.
void Win32ComboBox::ApplyDpi(UINT dpi) {
    dpi_ = dpi;
    const Bounds at = Scaled(bounds_, dpi);
    ::SetWindowPos(window_, nullptr, at.left, at.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (item_height_ > 0) ::SendMessageW(window_, CB_SETITEMHEIGHT, 0, Scaled(item_height_, dpi));
    UpdateDropDownHeight();
}

// The list drops down with room for the set number of rows. The classic control takes
// that from its window's height, the version 6 one from its minimum of visible items.
void Win32ComboBox::UpdateDropDownHeight() {
    ::SendMessageW(window_, CB_SETMINVISIBLE, static_cast<WPARAM>(drop_down_rows_), 0);
    auto item = static_cast<int>(::SendMessageW(window_, CB_GETITEMHEIGHT, 0, 0));
    if (item <= 0) item = Scaled(item_height_ > 0 ? item_height_ : 13, dpi_);
    const Bounds at = Scaled(bounds_, dpi_);
    RECT closed{};
    ::GetWindowRect(window_, &closed);
    const int field = closed.bottom - closed.top > 0 ? closed.bottom - closed.top : at.height;
    ::SetWindowPos(window_, nullptr, 0, 0, at.width, field + drop_down_rows_ * item + Scaled(2, dpi_),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Resizing lets the classic control measure its items anew.
    if (item_height_ > 0) ::SendMessageW(window_, CB_SETITEMHEIGHT, 0, Scaled(item_height_, dpi_));
}

// As the operator types at the end of the text, the first item that begins with it
// completes it, the completed part selected so that the next key replaces it.
void Win32ComboBox::CompleteInline() {
    std::wstring typed = WindowText(window_);
    if (typed.empty()) return;
    DWORD start = 0, end = 0;
    ::SendMessageW(window_, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    if (start != end || end != typed.size()) return;
    auto found = ::SendMessageW(window_, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(typed.c_str()));
    if (found == CB_ERR) return;
    auto length = ::SendMessageW(window_, CB_GETLBTEXTLEN, static_cast<WPARAM>(found), 0);
    if (length == CB_ERR || static_cast<std::size_t>(length) <= typed.size()) return;
    std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(window_, CB_GETLBTEXT, static_cast<WPARAM>(found), reinterpret_cast<LPARAM>(item.data()));
    item.resize(static_cast<std::size_t>(length));
    completing_ = true;
    ::SetWindowTextW(window_, item.c_str());
    ::SendMessageW(window_, CB_SETEDITSEL, 0, MAKELPARAM(typed.size(), -1));
    completing_ = false;
}

void Win32ComboBox::Command(WORD code) {
    if (completing_) return;
    if (code == CBN_EDITCHANGE) {
        if (!deleting_) CompleteInline();
        deleting_ = false;
        RunHandler(OnChange);
    } else if (code == CBN_SELCHANGE) {
        // The edit field shows a picked item only after this notification; the handler
        // must already read it.
        auto picked = ::SendMessageW(window_, CB_GETCURSEL, 0, 0);
        if (picked == CB_ERR) return;
        auto length = ::SendMessageW(window_, CB_GETLBTEXTLEN, static_cast<WPARAM>(picked), 0);
        if (length == CB_ERR) return;
        std::wstring item(static_cast<std::size_t>(length) + 1, L'\0');
        ::SendMessageW(window_, CB_GETLBTEXT, static_cast<WPARAM>(picked), reinterpret_cast<LPARAM>(item.data()));
        item.resize(static_cast<std::size_t>(length));
        completing_ = true;
        ::SetWindowTextW(window_, item.c_str());
        completing_ = false;
        RunHandler(OnChange);
    }
}

KeyUse Win32ComboBox::Key(const MSG& message) {
    if (message.message != WM_KEYDOWN) return KeyUse::Default;
    deleting_ = message.wParam == VK_BACK || message.wParam == VK_DELETE;
    const bool dropped = ::SendMessageW(window_, CB_GETDROPPEDSTATE, 0, 0) != 0;
    // With the list open, Enter picks and Escape closes it, as the control does itself.
    if ((message.wParam == VK_RETURN || message.wParam == VK_ESCAPE) && dropped) return KeyUse::Control;
    return KeyUse::Default;
}

// Push buttons ---------------------------------------------------------------------------

Win32Button::Win32Button(Form::Impl& form, const Bounds& bounds, const std::string& caption, WORD id)
    : ControlOf(bounds), id_(id) {
    // BS_PUSHBUTTON, never BS_DEFPUSHBUTTON: no button is a default one.
    window_ = CreateChild(form, L"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0, bounds, id, Widen(caption));
}

void Win32Button::Click() {
    if (::IsWindowEnabled(window_)) RunHandler(OnClick);
}

void Win32Button::Command(WORD code) {
    if (code == BN_CLICKED) RunHandler(OnClick);
}

// Enter presses the button while it has the focus, and only then.
KeyUse Win32Button::Key(const MSG& message) {
    const bool modified = (::GetKeyState(VK_SHIFT) & 0x8000) || (::GetKeyState(VK_CONTROL) & 0x8000) ||
                          (::GetKeyState(VK_MENU) & 0x8000);
    if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN && !modified) {
        Click();
        return KeyUse::Done;
    }
    return KeyUse::Default;
}

}  // namespace platform::win32
