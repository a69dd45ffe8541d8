#include "platform/qt/main_queue.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "platform/common/call_queue.h"
#include "platform/threads.h"

namespace platform {
namespace {

// Qt learns on the main thread, from a pipe, that there is something to run: no Qt object
// is shared between threads, and every hand-over is visible to the race detector.
// A poster takes the pipe under the queue's lock and writes after releasing it, so the
// pipe closes only when its last holder lets go.
struct WakePipe {
    int read_end = -1;
    int write_end = -1;
    ~WakePipe() {
        if (read_end >= 0) ::close(read_end);
        if (write_end >= 0) ::close(write_end);
    }
};

using Wake = std::shared_ptr<WakePipe>;

CallQueue<Wake>& TheQueue() {
    static auto* queue = new CallQueue<Wake>;  // outlives every thread that may still post
    return *queue;
}

// Main thread only.
Wake main_wake;
std::unique_ptr<QSocketNotifier> notifier;

void RunQueued() {
    // A short read has emptied the pipe: no further call just to hear that nothing is left.
    char drain[64];
    while (main_wake && ::read(main_wake->read_end, drain, sizeof drain) == static_cast<ssize_t>(sizeof drain)) {
    }
    TheQueue().RunAll();
}

}  // namespace

namespace qt::main_queue {

void Open(QObject* receiver) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    main_wake = std::make_shared<WakePipe>();
    main_wake->read_end = pipe_ends[0];
    main_wake->write_end = pipe_ends[1];
    notifier = std::make_unique<QSocketNotifier>(main_wake->read_end, QSocketNotifier::Read, receiver);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, receiver, [] { RunQueued(); });
    TheQueue().Open(main_wake);
}

void Close() {
    TheQueue().Close();
    notifier.reset();
    main_wake.reset();
}

}  // namespace qt::main_queue

bool main_queue::Post(std::function<void()> call) {
    Wake wake;
    if (!TheQueue().Push(std::move(call), wake)) return false;
    // A full pipe already means "something to run".
    const char one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wake->write_end, &one, 1);
    return true;
}

}  // namespace platform
