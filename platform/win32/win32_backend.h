// Shared pieces of the Win32 backend; also what tests use to reach the real controls.
#pragma once

#include <windows.h>
// The header names a function of ours the same: platform::MessageBox.
#undef MessageBox

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms.h"

namespace platform::win32 {

// The program's CP1251 text as the wide API wants it, and back; never through the
// system's own code page, so the window is right whatever the system's language.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
std::wstring WindowText(HWND window);

// The layout is in pixels at this many dots per inch; the window scales it to its own.
inline constexpr UINT kLayoutDpi = 96;
UINT SystemDpi();
// The window's DPI: its monitor's where the system scales per monitor, else the system's.
UINT DpiOfWindow(HWND window);
int Scaled(int pixels, UINT dpi);
Bounds Scaled(const Bounds& bounds, UINT dpi);
// The window's outer size for a client area of this size, with the frame drawn at `dpi`.
SIZE FrameSize(int client_width, int client_height, DWORD style, DWORD extended, bool menu, UINT dpi);

// The font the layout names, at the window's DPI, made for the Cyrillic character set.
// Owned by the caller.
HFONT CreateStandInFont(const FontSpec& font, UINT dpi);

// What a control does with a key the message loop hands it first.
enum class KeyUse {
    Default,  // the form's own rule: Tab walks the tab order, Enter and Escape do nothing
    Control,  // the control's window takes it as it is
    Done,     // used up here
};

// Every control keeps its window; the form's window is its parent and destroys it.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual HWND handle() const = 0;
    // WM_COMMAND from this control, with its notification code.
    virtual void Command(WORD /*code*/) {}
    // A brush for WM_CTLCOLOR*, or null for the system's default.
    virtual HBRUSH Colour(HDC /*dc*/) { return nullptr; }
    // A key message for this control, before the control sees it.
    virtual KeyUse Key(const MSG& /*message*/) { return KeyUse::Default; }
    // The control's own window or, for a combo box, its edit field.
    virtual bool Owns(HWND window) const { return window == handle(); }
    // Takes its place, size and own font from the layout again, at the form's new DPI
    // (the form has already handed its new font to the controls that use it).
    virtual void ApplyDpi(UINT dpi) = 0;
};

// The window behind a control or a form; the Win32 timer behind a Timer.
HWND HandleOf(const Control& control);
HWND WindowOf(const Form& form);
HMENU MenuBarOf(const Form& form);
bool TimerRunning(const Timer& timer);
// What a file dialog hands the system when it opens: the parts of its OPENFILENAMEW.
struct DialogRequest {
    std::wstring filter;  // with its NULs, ending in two
    std::wstring file;
    DWORD filter_index = 0;
    DWORD flags = 0;
};
DialogRequest RequestOf(const FileDialog& dialog);

// "Text (*.txt)|*.txt|Any (*.*)|*.*" as the dialogs want it: NUL-separated, two at the end.
std::wstring DialogFilter(const std::string& filter);

// Handles the keys that make the window behave as the program's window does (Tab walks
// the tab order, Enter presses only a focused button, Escape does nothing); true when
// the message was used. Every message loop of ours calls it first.
bool PreTranslate(MSG& message);

// Identifiers of the window classes and of our private message.
inline constexpr wchar_t kFormClass[] = L"VereskPrintForm";
inline constexpr wchar_t kQueueClass[] = L"VereskPrintQueue";

// The main thread's end of the hand-over; opened and closed by the application object.
namespace main_queue {
bool Open();
// After this nothing posted runs any more; calls still queued are dropped.
void Close();
}  // namespace main_queue

// The mark that the program runs, held while the application object lives, which the
// installer and the uninstaller look for before they replace or remove the program.
class RunningMark {
public:
    RunningMark();
    ~RunningMark();
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

private:
    HANDLE mutex_ = nullptr;
};

}  // namespace platform::win32

namespace platform {

struct Form::Impl {
    HWND window = nullptr;
    UINT dpi = win32::kLayoutDpi;
    FontSpec font_spec{"MS Sans Serif", 11};
    HFONT font = nullptr;
    HBRUSH face_brush = nullptr;
    std::vector<std::unique_ptr<Control>> controls;
    std::vector<std::unique_ptr<MainMenu>> menus;
    std::vector<std::unique_ptr<FileDialog>> dialogs;
    std::vector<std::unique_ptr<Timer>> timers;
    std::vector<Control*> tab_order;
    // Controls by their command identifier, menu items by theirs, timers by theirs.
    std::map<WORD, win32::WindowControl*> by_id;
    std::map<UINT, MenuItem*> menu_commands;
    std::map<UINT_PTR, Timer*> timer_ids;
    HMENU menu_bar = nullptr;
    WORD next_control_id = 100;
    UINT next_menu_id = 1000;
    UINT_PTR next_timer_id = 1;
    int client_width = 0, client_height = 0;
    bool centered = false;
    bool shown_once = false;
    HWND focus_before_deactivation = nullptr;

    // Shows the window: OnShow first (once), then centring, then the first control in
    // tab order takes the focus.
    void Show(Form& form);
    // Sizes the window so that the client area below the menu bar is as set, at the DPI.
    void ApplyClientSize();
    // The window's outer size for the layout's client area at `at_dpi`.
    SIZE FrameFor(UINT at_dpi) const;
    // Rescales the font, the controls and the client area to the window's new DPI.
    void ApplyDpi(UINT new_dpi);
    // Makes `made` the form's font; the controls that had the old one take it.
    void ReplaceFont(HFONT made);
    WORD NewControlId() { return next_control_id++; }
    Form* owner = nullptr;
};

}  // namespace platform
