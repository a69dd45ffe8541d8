#include "platform/qt/main_queue.h"

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <mutex>

#include "platform/threads.h"

namespace platform {
namespace {

std::mutex queue_mutex;
QObject* queue_receiver = nullptr;
std::atomic<bool> queue_open{false};

}  // namespace

namespace qt::main_queue {

void Open(QObject* receiver) {
    std::lock_guard lock(queue_mutex);
    queue_receiver = receiver;
    queue_open = true;
}

void Close() {
    std::lock_guard lock(queue_mutex);
    queue_receiver = nullptr;
    queue_open = false;
}

}  // namespace qt::main_queue

bool main_queue::Post(std::function<void()> call) {
    std::lock_guard lock(queue_mutex);
    if (!queue_receiver) return false;
    auto shared = std::make_shared<std::function<void()>>(std::move(call));
    return QMetaObject::invokeMethod(
        queue_receiver,
        [shared] {
            if (queue_open) (*shared)();
        },
        Qt::QueuedConnection);
}

}  // namespace platform
