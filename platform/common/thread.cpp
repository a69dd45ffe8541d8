#include "platform/threads.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/sysutils.h"

namespace platform {
namespace {

// One hand-over in flight: the receive side waits here until the main thread is done.
struct PendingCall {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::exception_ptr error;

    void Finish(std::exception_ptr outcome) {
        {
            std::lock_guard lock(mutex);
            if (done) return;
            error = std::move(outcome);
            done = true;
        }
        // Outside the lock: the waiter wakes to a free mutex instead of sleeping on it again.
        done_changed.notify_all();
    }
};

// Travels with the posted call; if the call is dropped unrun (the application ended),
// its destruction still releases the waiting thread.
struct Completion {
    explicit Completion(std::shared_ptr<PendingCall> pending) : call(std::move(pending)) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    std::shared_ptr<PendingCall> call;
    ~Completion() {
        if (call) call->Finish(std::make_exception_ptr(Exception("The application has ended")));
    }
};

}  // namespace

Thread::~Thread() = default;

void Thread::Start() {
    std::thread([this] { Run(); }).detach();
}

void Thread::Run() noexcept {
    if (!Terminated()) {
        try {
            Execute();
        } catch (...) {
            fatal_ = std::current_exception();
        }
    }
    if (free_on_terminate_) delete this;
}

void Thread::Synchronize(const std::function<void()>& call) {
    auto pending = std::make_shared<PendingCall>();
    auto completion = std::make_shared<Completion>(pending);
    main_queue::Post([completion, &call] {
        std::exception_ptr outcome;
        try {
            call();
        } catch (...) {
            outcome = std::current_exception();
        }
        completion->call->Finish(outcome);
    });
    completion.reset();  // from here the posted call alone decides when the wait ends
    std::unique_lock lock(pending->mutex);
    pending->done_changed.wait(lock, [&] { return pending->done; });
    if (pending->error) std::rethrow_exception(pending->error);
}

}  // namespace platform
