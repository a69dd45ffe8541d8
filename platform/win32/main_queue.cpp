#include "platform/win32/win32_backend.h"

#include <deque>
#include <mutex>

#include "platform/threads.h"

namespace platform {
namespace {

// "Something to run": posted to a hidden message-only window of the main thread. Being
// a window message, it is dispatched by every loop that runs there: ours, a message
// box's, a file dialog's, a menu's.
constexpr UINT kRunQueued = WM_APP + 1;

// Calls cross between threads in a queue of our own under one mutex; the window only
// learns that there is something to run.
struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> calls;
    bool open = false;
    bool wake_posted = false;
    HWND window = nullptr;
};

Queue& TheQueue() {
    static Queue* queue = new Queue;  // outlives every thread that may still post
    return *queue;
}

void RunQueued() {
    Queue& queue = TheQueue();
    {
        std::lock_guard lock(queue.mutex);
        queue.wake_posted = false;
    }
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(queue.mutex);
            if (!queue.open || queue.calls.empty()) return;
            call = std::move(queue.calls.front());
            queue.calls.pop_front();
        }
        try {
            call();
        } catch (...) {
            // A hand-over reports its own errors to its caller; nothing may unwind
            // through the system's frames.
        }
    }
}

LRESULT CALLBACK QueueProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunQueued) {
        RunQueued();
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
    Queue& queue = TheQueue();
    std::lock_guard lock(queue.mutex);
    queue.window = window;
    queue.open = true;
    queue.wake_posted = false;
    return true;
}

void Close() {
    Queue& queue = TheQueue();
    std::deque<std::function<void()>> dropped;
    HWND window = nullptr;
    {
        std::lock_guard lock(queue.mutex);
        queue.open = false;
        dropped.swap(queue.calls);
        window = queue.window;
        queue.window = nullptr;
    }
    if (window) ::DestroyWindow(window);
    // Dropping a call releases whoever waits for it; done outside the lock.
    dropped.clear();
}

}  // namespace win32::main_queue

bool main_queue::Post(std::function<void()> call) {
    Queue& queue = TheQueue();
    std::lock_guard lock(queue.mutex);
    if (!queue.open) return false;
    queue.calls.push_back(std::move(call));
    // One wake-up at a time is enough: the window runs everything queued by then.
    if (!queue.wake_posted) queue.wake_posted = ::PostMessageW(queue.window, kRunQueued, 0, 0) != FALSE;
    return true;
}

}  // namespace platform
