#include "wine/win32_test.h"

#include <algorithm>
#include <vector>

namespace wine_test {
namespace {

// Answers not yet given, oldest first, and the one timer that serves them.
std::vector<ModalAnswer*> pending;
UINT_PTR answer_timer = 0;

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> found;
    ::EnumChildWindows(
        parent,
        [](HWND child, LPARAM list) CALLBACK -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The visible dialog-class window of this thread, if one is open.
HWND OpenBox() {
    HWND found = nullptr;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM result) CALLBACK -> BOOL {
            if (::IsWindowVisible(window) && ClassOf(window) == L"#32770") {
                *reinterpret_cast<HWND*>(result) = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

void Press(HWND box, int id) {
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(box, id)));
}

void Deliver(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    ::PostMessageW(window, message, wparam, lparam);
    platform::Application::Instance()->ProcessMessages();
}

}  // namespace

ModalAnswer::ModalAnswer(std::function<bool(HWND)> answer) : answer_(std::move(answer)) {
    pending.push_back(this);
    if (!answer_timer) answer_timer = ::SetTimer(nullptr, 0, 10, &ModalAnswer::Tick);
}

ModalAnswer::~ModalAnswer() {
    std::erase(pending, this);
    if (pending.empty() && answer_timer) {
        ::KillTimer(nullptr, answer_timer);
        answer_timer = 0;
    }
}

void CALLBACK ModalAnswer::Tick(HWND, UINT, UINT_PTR, DWORD) {
    ModalAnswer* self = nullptr;
    for (ModalAnswer* answer : pending)
        if (!answer->answered_ && !answer->timed_out_) {
            self = answer;
            break;
        }
    if (!self) return;
    HWND box = OpenBox();
    if (!box) return;
    if (++self->ticks_with_box_ > 1000) {
        self->timed_out_ = true;
        Press(box, IDCANCEL);
        ::PostMessageW(box, WM_CLOSE, 0, 0);
        return;
    }
    // The box that answer is for may be one that opens from this one.
    if (self->answer_(box)) self->answered_ = true;
}

void PressKey(WORD key, bool shift) {
    BYTE state[256] = {};
    ::GetKeyboardState(state);
    BYTE saved = state[VK_SHIFT];
    state[VK_SHIFT] = shift ? 0x80 : 0;
    ::SetKeyboardState(state);
    HWND focus = ::GetFocus();
    const UINT scan = ::MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    Deliver(focus, WM_KEYDOWN, key, 1 | (scan << 16));
    Deliver(focus, WM_KEYUP, key, 1 | (scan << 16) | (3u << 30));
    state[VK_SHIFT] = saved;
    ::SetKeyboardState(state);
}

void TypeText(const std::wstring& text) {
    for (wchar_t c : text) Deliver(::GetFocus(), WM_CHAR, c, 1);
}

std::unique_ptr<ModalAnswer> WhenMessageBox(BoxSeen& seen, std::function<void()> during, std::function<bool()> until) {
    auto read = std::make_shared<bool>(false);
    return std::make_unique<ModalAnswer>([&seen, during, until, read](HWND box) {
        // A message box has its text static; a file dialog closing is no message box.
        if (!::GetDlgItem(box, 0xFFFF)) return false;
        if (!*read) {
            *read = true;
            seen.caption = TextOf(box);
            seen.owner = ::GetWindow(box, GW_OWNER);
            HICON error = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_ERROR));
            for (HWND child : Children(box)) {
                const std::wstring kind = ClassOf(child);
                const auto style = ::GetWindowLongPtrW(child, GWL_STYLE);
                if (kind == L"Button") ++seen.buttons;
                if (kind == L"Static" && (style & SS_TYPEMASK) == SS_ICON) {
                    auto icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
                    seen.any_icon = seen.any_icon || icon != nullptr;
                    seen.error_icon = seen.error_icon || (icon && icon == error);
                }
            }
            // The message is the box's text static (identifier 0xFFFF).
            seen.wide_text = platform::win32::WindowText(::GetDlgItem(box, 0xFFFF));
            seen.text = platform::win32::Narrow(seen.wide_text);
            if (during) during();
        }
        if (until && !until()) return false;
        Press(box, IDOK);
        return true;
    });
}

std::unique_ptr<ModalAnswer> WhenFileDialog(FileDialogSeen& seen, std::wstring typed) {
    return std::make_unique<ModalAnswer>([&seen, typed](HWND dialog) {
        // The name field: a combo box (cmb13) in the Explorer-style dialog, else edt1.
        HWND name = ::GetDlgItem(dialog, 0x47C);
        if (!name) name = ::GetDlgItem(dialog, 0x480);
        HWND types = ::GetDlgItem(dialog, 0x470);  // cmb1, the file types
        if (!name) return false;                   // not the file dialog yet
        seen.proposed = platform::win32::WindowText(name);
        if (types) seen.filter = platform::win32::WindowText(types);
        HWND read_only = ::GetDlgItem(dialog, 0x410);  // chx1
        seen.read_only_box = read_only && ::IsWindowVisible(read_only);
        if (typed.empty()) {
            Press(dialog, IDCANCEL);
        } else {
            ::SetWindowTextW(name, typed.c_str());
            Press(dialog, IDOK);
        }
        return true;
    });
}

}  // namespace wine_test
