// The window's dots per inch. Windows 7 knows one for the whole system; 8.1 one per
// monitor; 10 one per window, and the frame's size at each. The newer functions are
// looked up when the program runs, so that the same program file starts on 7.
#include "platform/win32/win32_backend.h"

namespace platform::win32 {
namespace {

template <class Function>
Function Lookup(HMODULE module, const char* name) {
    if (!module) return nullptr;
    // Through the generic function type, which any function pointer converts to and from.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

HMODULE User() { return ::GetModuleHandleW(L"user32.dll"); }

// Only from the system's folder; a system without the flag's support (7 without its
// 2011 update) has no such library anyway.
HMODULE ShellScaling() {
    static const HMODULE module = ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module;
}

using DpiForWindow = UINT(WINAPI*)(HWND);
using DpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
constexpr int kEffectiveDpi = 0;

}  // namespace

UINT SystemDpi() {
    HDC screen = ::GetDC(nullptr);
    const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen) ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : kLayoutDpi;
}

UINT DpiOfWindow(HWND window) {
    static const auto for_window = Lookup<DpiForWindow>(User(), "GetDpiForWindow");
    if (for_window && window) {
        if (UINT dpi = for_window(window)) return dpi;
    }
    static const auto for_monitor = Lookup<DpiForMonitor>(ShellScaling(), "GetDpiForMonitor");
    if (for_monitor && window) {
        UINT x = 0, y = 0;
        if (SUCCEEDED(for_monitor(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), kEffectiveDpi, &x, &y)) && y)
            return y;
    }
    return SystemDpi();
}

int Scaled(int pixels, UINT dpi) { return ::MulDiv(pixels, static_cast<int>(dpi), static_cast<int>(kLayoutDpi)); }

Bounds Scaled(const Bounds& bounds, UINT dpi) {
    // Edges, not sizes, are scaled, so that controls that meet at 96 DPI still meet.
    const int left = Scaled(bounds.left, dpi), top = Scaled(bounds.top, dpi);
    return {left, top, Scaled(bounds.left + bounds.width, dpi) - left, Scaled(bounds.top + bounds.height, dpi) - top};
}

SIZE FrameSize(int client_width, int client_height, DWORD style, DWORD extended, bool menu, UINT dpi) {
    static const auto adjust = Lookup<AdjustForDpi>(User(), "AdjustWindowRectExForDpi");
    RECT frame{0, 0, client_width, client_height};
    if (!adjust || !adjust(&frame, style, menu, extended, dpi)) {
        frame = {0, 0, client_width, client_height};
        ::AdjustWindowRectEx(&frame, style, menu, extended);
    }
    return {frame.right - frame.left, frame.bottom - frame.top};
}

}  // namespace platform::win32
