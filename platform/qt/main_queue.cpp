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
// The wake-up pipe. A poster takes it under the lock and writes after releasing it, so
// it closes only when the last holder lets go.
struct WakePipe {
    int read_end = -1;
    int write_end = -1;
    ~WakePipe() {
        if (read_end >= 0) ::close(read_end);
        if (write_end >= 0) ::close(write_end);
    }
};

struct Queue {
    std::mutex mutex;
    std::deque<std::function<void()>> calls;
    bool open = false;
    std::shared_ptr<WakePipe> wake;
    std::unique_ptr<QSocketNotifier> notifier;
};

Queue& TheQueue() {
    static Queue* queue = new Queue;  // outlives every thread that may still post
    return *queue;
}

void RunQueued() {
    Queue& queue = TheQueue();
    // A short read has emptied the pipe: no further call just to hear that nothing is left.
    char drain[64];
    while (queue.wake && ::read(queue.wake->read_end, drain, sizeof drain) == static_cast<ssize_t>(sizeof drain)) {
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
    auto wake = std::make_shared<WakePipe>();
    wake->read_end = pipe_ends[0];
    wake->write_end = pipe_ends[1];
    std::lock_guard lock(queue.mutex);
    queue.wake = std::move(wake);
    queue.notifier = std::make_unique<QSocketNotifier>(queue.wake->read_end, QSocketNotifier::Read, receiver);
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
        queue.wake.reset();
    }
    // Dropping a call releases whoever waits for it; done outside the lock.
    dropped.clear();
}

}  // namespace qt::main_queue

bool main_queue::Post(std::function<void()> call) {
    Queue& queue = TheQueue();
    std::shared_ptr<WakePipe> wake;
    {
        std::lock_guard lock(queue.mutex);
        if (!queue.open) return false;
        queue.calls.push_back(std::move(call));
        wake = queue.wake;
    }
    // After the lock, so that the main thread wakes to a free queue instead of sleeping on
    // the mutex once more. A full pipe already means "something to run".
    const char one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wake->write_end, &one, 1);
    return true;
}

}  // namespace platform
