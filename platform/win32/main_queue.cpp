#include "platform/win32/win32_backend.h"

#include "platform/common/call_queue.h"
#include "platform/threads.h"

namespace platform {
namespace {

// "Something to run": posted to a hidden message-only window of the main thread. Being
// a window message, it is dispatched by every loop that runs there: ours, a message
// box's, a file dialog's, a menu's.
constexpr UINT kRunQueued = WM_APP + 1;

// Posters signal the window; the queue itself is shared with every backend.
CallQueue<HWND>& TheQueue() {
    static auto* queue = new CallQueue<HWND>;  // outlives every thread that may still post
    return *queue;
}

LRESULT CALLBACK QueueProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunQueued) {
        TheQueue().RunAll();
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

namespace win32::main_queue {

bool Open() {
    static ATOM registered = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = QueueProc;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.lpszClassName = kQueueClass;
        return ::RegisterClassExW(&window_class);
    }();
    if (!registered) return false;
    HWND window = ::CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (!window) return false;
    TheQueue().Open(window);
    return true;
}

void Close() {
    if (HWND window = TheQueue().Close()) ::DestroyWindow(window);
}

}  // namespace win32::main_queue

bool main_queue::Post(std::function<void()> call) {
    HWND window = nullptr;
    if (!TheQueue().Push(std::move(call), window)) return false;
    // Each call has its message; one finding the queue already run finds nothing to do.
    ::PostMessageW(window, kRunQueued, 0, 0);
    return true;
}

}  // namespace platform
