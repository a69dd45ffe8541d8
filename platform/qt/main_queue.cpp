#include "platform/qt/main_queue.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <memory>
#include <mutex>

#include "platform/threads.h"

namespace platform {
namespace {

// Calls cross between threads in a queue of our own under one mutex; Qt only learns on
// the main thread, from a pipe, that there is something to run. No Qt object is shared
// between threads, and every hand-over is visible to the race detector.
struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> calls;
    bool open = false;
    int wake_read = -1;
    int wake_write = -1;
    std::unique_ptr<QSocketNotifier> notifier;
};

Queue& TheQueue() {
    static Queue* queue = new Queue;  // outlives every thread that may still post
    return *queue;
}

void RunQueued() {
    Queue& queue = TheQueue();
    char drain[64];
    while (::read(queue.wake_read, drain, sizeof drain) > 0) {
    }
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(queue.mutex);
            if (!queue.open || queue.calls.empty()) return;
            call = std::move(queue.calls.front());
            queue.calls.pop_front();
        }
        call();
    }
}

}  // namespace

namespace qt::main_queue {

void Open(QObject* receiver) {
    Queue& queue = TheQueue();
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    std::lock_guard lock(queue.mutex);
    queue.wake_read = pipe_ends[0];
    queue.wake_write = pipe_ends[1];
    queue.notifier = std::make_unique<QSocketNotifier>(queue.wake_read, QSocketNotifier::Read, receiver);
    QObject::connect(queue.notifier.get(), &QSocketNotifier::activated, receiver, [] { RunQueued(); });
    queue.open = true;
}

void Close() {
    Queue& queue = TheQueue();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(queue.mutex);
        queue.open = false;
        dropped.swap(queue.calls);
        queue.notifier.reset();
        if (queue.wake_read >= 0) ::close(queue.wake_read);
        if (queue.wake_write >= 0) ::close(queue.wake_write);
        queue.wake_read = queue.wake_write = -1;
    }
    // Dropping a call releases whoever waits for it; done outside the lock.
    dropped.clear();
}

}  // namespace qt::main_queue

bool main_queue::Post(std::function<void()> call) {
    Queue& queue = TheQueue();
    std::lock_guard lock(queue.mutex);
    if (!queue.open) return false;
    queue.calls.push_back(std::move(call));
    const char wake = 1;
    // A full pipe already means "something to run".
    [[maybe_unused]] ssize_t ignored = ::write(queue.wake_write, &wake, 1);
    return true;
}

}  // namespace platform
