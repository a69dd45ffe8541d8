#include "platform/win32/controls.h"
#include "platform/win32/parts.h"

#include <algorithm>

#include "platform/cp1251.h"
#include "platform/sysutils.h"

namespace platform {
namespace win32 {

std::wstring Widen(const std::string& text) {
    std::u16string wide = cp1251::Decode(text);
    return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const std::wstring& text) {
    return cp1251::Encode(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring WindowText(HWND window) {
    int length = ::GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    int got = ::GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(0, got)));
    return text;
}

namespace {

HFONT MakeFont(const std::wstring& name, int height, int width, bool fixed) {
    // A negative height asks for the character height, as the layout gives it; the
    // Cyrillic set, so that a system of any language draws the Russian texts.
    return ::CreateFontW(-height, width, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, RUSSIAN_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         static_cast<DWORD>(fixed ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_SWISS), name.c_str());
}

int AverageCharWidth(HFONT font) {
    HDC dc = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICW metrics{};
    const bool measured = ::GetTextMetricsW(dc, &metrics) != FALSE;
    ::SelectObject(dc, old);
    ::ReleaseDC(nullptr, dc);
    return measured ? static_cast<int>(metrics.tmAveCharWidth) : 0;
}

}  // namespace

HFONT CreateStandInFont(const FontSpec& font, UINT dpi) {
    const std::wstring name = Widen(font.name);
    const int height = Scaled(font.height, dpi);
    if (font.name != "Fixedsys") return MakeFont(name, height, 0, false);
    // The memo's fixed face is 8 pixels a character at 15 high, and a row of the memo
    // holds as many characters as the layout was made for only at that width. A system
    // whose Fixedsys has no Cyrillic gives another fixed face, often a wider one for its
    // height: that one is asked for at the original width.
    const int cell = Scaled(std::max(1, (font.height * 8 + 7) / 15), dpi);
    HFONT natural = MakeFont(name, height, 0, true);
    if (!natural || AverageCharWidth(natural) == cell) return natural;
    HFONT narrowed = MakeFont(name, height, cell, true);
    if (narrowed && AverageCharWidth(narrowed) == cell) {
        ::DeleteObject(natural);
        return narrowed;
    }
    if (narrowed) ::DeleteObject(narrowed);
    return natural;
}

namespace {

ATOM form_class = 0;

Form::Impl* ImplOf(HWND window) {
    return reinterpret_cast<Form::Impl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Our form behind a top-level window of this thread, or null.
Form::Impl* FormOfWindow(HWND window) {
    if (!window || !form_class) return nullptr;
    HWND root = ::GetAncestor(window, GA_ROOT);
    if (!root || ::GetClassWord(root, GCW_ATOM) != form_class) return nullptr;
    return ImplOf(root);
}

struct Found {
    Control* control = nullptr;
    WindowControl* window = nullptr;
};

Found ControlOfWindow(Form::Impl& form, HWND window) {
    for (auto& control : form.controls) {
        auto* native = dynamic_cast<WindowControl*>(control.get());
        if (native && native->Owns(window)) return {control.get(), native};
    }
    return {};
}

void FocusByTab(Control& control) {
    control.SetFocus();
    // As the dialog manager does: a text field entered by Tab has its text selected.
    if (auto* edit = dynamic_cast<Win32Edit*>(&control)) ::SendMessageW(edit->handle(), EM_SETSEL, 0, -1);
    if (auto* combo = dynamic_cast<Win32ComboBox*>(&control))
        ::SendMessageW(combo->handle(), CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
}

void MoveFocus(Form::Impl& form, Control* current, bool backwards) {
    std::vector<Control*> order = form.tab_order;
    if (order.empty()) {
        for (auto& control : form.controls)
            if (auto* native = dynamic_cast<WindowControl*>(control.get());
                native && (::GetWindowLongPtrW(native->handle(), GWL_STYLE) & WS_TABSTOP))
                order.push_back(control.get());
    }
    if (order.empty()) return;
    const auto n = static_cast<int>(order.size());
    auto at = std::find(order.begin(), order.end(), current);
    int index = at == order.end() ? (backwards ? 0 : n - 1) : static_cast<int>(at - order.begin());
    for (int step = 0; step < n; ++step) {
        index = (index + (backwards ? n - 1 : 1)) % n;
        HWND window = HandleOf(*order[static_cast<std::size_t>(index)]);
        if (::IsWindowVisible(window) && ::IsWindowEnabled(window)) {
            FocusByTab(*order[static_cast<std::size_t>(index)]);
            return;
        }
    }
}

// Windows 10 1703 and later ask for the window's size at a new DPI before proposing it.
constexpr UINT kGetDpiScaledSize = 0x02E4;

bool Held(int key) { return (::GetKeyState(key) & 0x8000) != 0; }

LRESULT HandleFormMessage(Form::Impl& impl, HWND window, UINT message, WPARAM wparam, LPARAM lparam, bool& handled) {
    handled = true;
    switch (message) {
        case WM_COMMAND:
            if (lparam == 0) {
                // A menu command (an accelerator would say 1 here; we have none).
                if (HIWORD(wparam) == 0) {
                    auto item = impl.menu_commands.find(LOWORD(wparam));
                    if (item != impl.menu_commands.end()) RunHandler(item->second->OnClick);
                }
                return 0;
            }
            if (auto control = impl.by_id.find(LOWORD(wparam)); control != impl.by_id.end()) {
                control->second->Command(HIWORD(wparam));
                return 0;
            }
            break;
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC: {
            Found found = ControlOfWindow(impl, reinterpret_cast<HWND>(lparam));
            if (found.window) {
                if (HBRUSH brush = found.window->Colour(reinterpret_cast<HDC>(wparam)))
                    return reinterpret_cast<LRESULT>(brush);
            }
            break;
        }
        case WM_TIMER:
            if (auto timer = impl.timer_ids.find(wparam); timer != impl.timer_ids.end()) {
                static_cast<Win32Timer*>(timer->second)->Fire();
                return 0;
            }
            break;
        case WM_CLOSE:
            if (auto* app = Application::Instance()) {
                app->Dispatch(impl.owner->OnClose);
                ::ShowWindow(window, SW_HIDE);
                if (app->MainForm() == impl.owner) ::PostQuitMessage(0);
            } else {
                ::ShowWindow(window, SW_HIDE);
            }
            return 0;
        case WM_DPICHANGED: {
            // Moved to a monitor of another DPI, or the monitor's scale changed: the
            // system proposes the new place, our size follows from the new DPI.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            impl.ApplyDpi(HIWORD(wparam));
            if (suggested)
                ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                               suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            impl.ApplyClientSize();
            return 0;
        }
        case kGetDpiScaledSize: {
            // So that the system's proposal above already has the right size.
            if (impl.client_width <= 0 || impl.client_height <= 0) break;
            *reinterpret_cast<SIZE*>(lparam) = impl.FrameFor(LOWORD(wparam));
            return TRUE;
        }
        case WM_ACTIVATE:
            // The control that had the focus gets it back when the window is active again.
            if (LOWORD(wparam) == WA_INACTIVE) {
                HWND focus = ::GetFocus();
                if (focus && ::IsChild(window, focus)) impl.focus_before_deactivation = focus;
            } else if (HWND focus = impl.focus_before_deactivation;
                       focus && ::IsWindow(focus) && ::IsChild(window, focus) && ::IsWindowVisible(focus)) {
                ::SetFocus(focus);
                return 0;
            }
            break;
        default:
            break;
    }
    handled = false;
    return 0;
}

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (Form::Impl* impl = ImplOf(window)) {
        // Nothing may unwind through the system's frames.
        try {
            bool handled = false;
            LRESULT result = HandleFormMessage(*impl, window, message, wparam, lparam, handled);
            if (handled) return result;
        } catch (const std::exception& error) {
            if (auto* app = Application::Instance()) app->HandleException(error);
            return 0;
        } catch (...) {
            if (auto* app = Application::Instance()) app->HandleException(Exception("Unknown error"));
            return 0;
        }
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

void RegisterFormClass() {
    if (form_class) return;
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_DBLCLKS;
    window_class.lpfnWndProc = FormProc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hIcon = ::LoadIconW(window_class.hInstance, L"MAINICON");
    if (!window_class.hIcon) window_class.hIcon = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    window_class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    window_class.lpszClassName = kFormClass;
    form_class = ::RegisterClassExW(&window_class);
    if (!form_class) throw Exception("Error registering the window class");
}

}  // namespace

bool PreTranslate(MSG& message) {
    if (message.message != WM_KEYDOWN) return false;
    Form::Impl* form = FormOfWindow(message.hwnd);
    if (!form) return false;
    Found found = ControlOfWindow(*form, message.hwnd);
    KeyUse use = found.window ? found.window->Key(message) : KeyUse::Default;
    if (use == KeyUse::Done) return true;
    if (use == KeyUse::Control) return false;
    switch (message.wParam) {
        case VK_TAB:
            if (Held(VK_CONTROL) || Held(VK_MENU)) return false;
            MoveFocus(*form, found.control, Held(VK_SHIFT));
            return true;
        case VK_RETURN:
        case VK_ESCAPE:
            // No default button and no cancel button: the window itself takes neither.
            return true;
        default:
            return false;
    }
}

HWND HandleOf(const Control& control) { return dynamic_cast<const WindowControl&>(control).handle(); }
HWND WindowOf(const Form& form) { return form.impl().window; }
HMENU MenuBarOf(const Form& form) { return form.impl().menu_bar; }
bool TimerRunning(const Timer& timer) { return dynamic_cast<const Win32Timer&>(timer).Running(); }

}  // namespace win32

Form::Form() : impl_(std::make_unique<Impl>()) {
    win32::RegisterFormClass();
    impl_->owner = this;
    impl_->window = ::CreateWindowExW(0, win32::kFormClass, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                      ::GetModuleHandleW(nullptr), impl_.get());
    if (!impl_->window) throw Exception("Error creating window");
    impl_->dpi = win32::DpiOfWindow(impl_->window);
    impl_->font = win32::CreateStandInFont(impl_->font_spec, impl_->dpi);
}

Form::~Form() {
    // No message reaches our half-destroyed parts while the windows go.
    ::SetWindowLongPtrW(impl_->window, GWLP_USERDATA, 0);
    for (auto& timer : impl_->timers) timer->SetEnabled(false);
    ::DestroyWindow(impl_->window);
    impl_->timers.clear();
    impl_->dialogs.clear();
    impl_->controls.clear();
    impl_->menus.clear();
    if (impl_->font) ::DeleteObject(impl_->font);
}

void Form::SetCaption(const std::string& caption) { ::SetWindowTextW(impl_->window, win32::Widen(caption).c_str()); }
std::string Form::Caption() const { return win32::Narrow(win32::WindowText(impl_->window)); }

void Form::SetClientSize(int width, int height) {
    impl_->client_width = width;
    impl_->client_height = height;
    impl_->ApplyClientSize();
}

SIZE Form::Impl::FrameFor(UINT at_dpi) const {
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
    const auto extended = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE));
    return win32::FrameSize(win32::Scaled(client_width, at_dpi), win32::Scaled(client_height, at_dpi), style, extended,
                            menu_bar != nullptr, at_dpi);
}

void Form::Impl::ApplyClientSize() {
    if (client_width <= 0 || client_height <= 0) return;
    const SIZE frame = FrameFor(dpi);
    ::SetWindowPos(window, nullptr, 0, 0, frame.cx, frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The menu bar may take more rows than the estimate assumed: measure and correct.
    RECT client{};
    ::GetClientRect(window, &client);
    const int dx = win32::Scaled(client_width, dpi) - (client.right - client.left);
    const int dy = win32::Scaled(client_height, dpi) - (client.bottom - client.top);
    if (dx != 0 || dy != 0)
        ::SetWindowPos(window, nullptr, 0, 0, frame.cx + dx, frame.cy + dy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::Impl::ReplaceFont(HFONT made) {
    HFONT old = font;
    font = made;
    // Controls that took the form's font follow it; a control with a font of its own keeps it.
    for (auto& control : controls) {
        HWND child = win32::HandleOf(*control);
        if (reinterpret_cast<HFONT>(::SendMessageW(child, WM_GETFONT, 0, 0)) == old)
            ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(made), TRUE);
    }
    if (old) ::DeleteObject(old);
}

void Form::Impl::ApplyDpi(UINT new_dpi) {
    if (new_dpi == 0 || new_dpi == dpi) return;
    dpi = new_dpi;
    if (HFONT made = win32::CreateStandInFont(font_spec, dpi)) ReplaceFont(made);
    for (auto& control : controls) dynamic_cast<win32::WindowControl&>(*control).ApplyDpi(dpi);
    ::InvalidateRect(window, nullptr, TRUE);
}

void Form::SetFixedSingleBorder() {
    LONG_PTR style = ::GetWindowLongPtrW(impl_->window, GWL_STYLE);
    style &= ~static_cast<LONG_PTR>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    style |= WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    ::SetWindowLongPtrW(impl_->window, GWL_STYLE, style);
    ::SetWindowPos(impl_->window, nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    impl_->ApplyClientSize();
}

void Form::SetCenteredOnScreen() { impl_->centered = true; }

void Form::SetFont(const FontSpec& font) {
    HFONT made = win32::CreateStandInFont(font, impl_->dpi);
    if (!made) return;
    impl_->font_spec = font;
    impl_->ReplaceFont(made);
}

void Form::Close() { ::SendMessageW(impl_->window, WM_CLOSE, 0, 0); }
bool Form::Visible() const { return ::IsWindowVisible(impl_->window) != FALSE; }

namespace {

template <class T>
T* Adopt(Form::Impl& impl, std::unique_ptr<T> control, WORD id) {
    T* raw = control.get();
    impl.by_id[id] = raw;
    impl.controls.push_back(std::move(control));
    return raw;
}

}  // namespace

Label* Form::NewLabel(const Bounds& bounds, const std::string& text) {
    WORD id = impl_->NewControlId();
    return Adopt(*impl_, std::make_unique<win32::Win32Label>(*impl_, bounds, text, id), id);
}

Edit* Form::NewEdit(const Bounds& bounds) {
    WORD id = impl_->NewControlId();
    return Adopt(*impl_, std::make_unique<win32::Win32Edit>(*impl_, bounds, id), id);
}

ComboBox* Form::NewComboBox(const Bounds& bounds) {
    WORD id = impl_->NewControlId();
    return Adopt(*impl_, std::make_unique<win32::Win32ComboBox>(*impl_, bounds, id), id);
}

Button* Form::NewButton(const Bounds& bounds, const std::string& caption) {
    WORD id = impl_->NewControlId();
    return Adopt(*impl_, std::make_unique<win32::Win32Button>(*impl_, bounds, caption, id), id);
}

Memo* Form::NewMemo(const Bounds& bounds) {
    WORD id = impl_->NewControlId();
    return Adopt(*impl_, std::make_unique<win32::Win32Memo>(*impl_, bounds, id), id);
}

MainMenu* Form::NewMainMenu() {
    impl_->menus.push_back(std::make_unique<win32::Win32MainMenu>(*impl_));
    return impl_->menus.back().get();
}

FileDialog* Form::NewOpenDialog() {
    impl_->dialogs.push_back(std::make_unique<win32::Win32FileDialog>(*impl_, win32::Win32FileDialog::Kind::Open));
    return impl_->dialogs.back().get();
}

FileDialog* Form::NewSaveDialog() {
    impl_->dialogs.push_back(std::make_unique<win32::Win32FileDialog>(*impl_, win32::Win32FileDialog::Kind::Save));
    return impl_->dialogs.back().get();
}

Timer* Form::NewTimer() {
    UINT_PTR id = impl_->next_timer_id++;
    impl_->timers.push_back(std::make_unique<win32::Win32Timer>(*impl_, id));
    impl_->timer_ids[id] = impl_->timers.back().get();
    return impl_->timers.back().get();
}

void Form::SetTabOrder(std::initializer_list<Control*> order) { impl_->tab_order.assign(order.begin(), order.end()); }

void Form::Impl::Show(Form& form) {
    if (!shown_once) {
        shown_once = true;
        if (auto* app = Application::Instance()) app->Dispatch(form.OnShow);
    }
    ApplyClientSize();
    if (centered) {
        RECT work{}, frame{};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        ::GetWindowRect(window, &frame);
        const int width = frame.right - frame.left, height = frame.bottom - frame.top;
        ::SetWindowPos(window, nullptr, work.left + (work.right - work.left - width) / 2,
                       work.top + (work.bottom - work.top - height) / 2, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::UpdateWindow(window);
    ::SetForegroundWindow(window);
    if (!tab_order.empty()) tab_order.front()->SetFocus();
}

}  // namespace platform
