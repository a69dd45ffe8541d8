// What the Win32 suites share: the system's header as our code includes it, and ways
// to drive the real native controls and boxes as the operator does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "platform/win32/win32_backend.h"

namespace wine_test {

// Wine says who it is through an export of its own.
inline bool UnderWine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Texts of a control or window as the program reads them (CP1251).
inline std::string TextOf(HWND window) { return platform::win32::Narrow(platform::win32::WindowText(window)); }

// A key pressed on the window that has the focus, delivered through the message loop
// as the keyboard would (so the application's own key handling sees it first).
void PressKey(WORD key, bool shift = false);
// Characters typed into the window that has the focus.
void TypeText(const std::wstring& text);

// Answers a modal box of this thread from inside its own loop, polled by a thread
// timer. Answers made one after the other take the boxes in that order. The answer goes
// with this object, so a box that never came answers nothing later; a box that is still
// open after ten seconds is cancelled, so that a test fails instead of hanging.
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<bool(HWND box)> answer);
    ~ModalAnswer();
    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;
    bool Answered() const { return answered_; }
    bool TimedOut() const { return timed_out_; }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
    std::function<bool(HWND)> answer_;
    bool answered_ = false;
    bool timed_out_ = false;
    int ticks_with_box_ = 0;
};

// What a message box showed before it was answered.
struct BoxSeen {
    std::string caption;
    std::string text;
    std::wstring wide_text;
    bool error_icon = false;
    bool any_icon = false;
    int buttons = 0;
    HWND owner = nullptr;
};

// The next message box is read, then (once `until` holds, if given) closed with OK.
[[nodiscard]] std::unique_ptr<ModalAnswer> WhenMessageBox(BoxSeen& seen, std::function<void()> during = {},
                                                         std::function<bool()> until = {});

// A file dialog: the name it proposed and its filter; then `typed` confirmed (or, when
// empty, the dialog cancelled).
struct FileDialogSeen {
    std::wstring proposed;
    std::wstring filter;
    bool read_only_box = false;
};
[[nodiscard]] std::unique_ptr<ModalAnswer> WhenFileDialog(FileDialogSeen& seen, std::wstring typed);

}  // namespace wine_test
