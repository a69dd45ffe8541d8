// The main thread's queue of calls handed over by other threads. Calls cross under one
// mutex and run one at a time outside it; a backend adds only the wake-up by which its
// main loop learns that there is something to run (`Wake` is whatever it signals).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace platform {

template <class Wake>
class CallQueue {
public:
    void Open(Wake wake) {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
        open_ = true;
    }

    // Queues a call and hands out the wake-up to signal once the lock is released, so
    // that the main thread wakes to a free queue. False, and the call dropped unrun, once
    // the queue is closed.
    bool Push(std::function<void()> call, Wake& wake) {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        calls_.push_back(std::move(call));
        wake = wake_;
        return true;
    }

    // On the main thread: runs what is queued until nothing is left.
    void RunAll() {
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard lock(mutex_);
                if (!open_ || calls_.empty()) return;
                call = std::move(calls_.front());
                calls_.pop_front();
            }
            try {
                call();
            } catch (...) {
                // A hand-over reports its errors to its caller; nothing may unwind
                // through the main loop's frames.
            }
        }
    }

    // Nothing runs any more. The calls still queued are dropped outside the lock (which
    // releases whoever waits for them); the wake-up goes back to the backend.
    Wake Close() {
        std::deque<std::function<void()>> dropped;
        Wake wake{};
        {
            std::lock_guard lock(mutex_);
            open_ = false;
            dropped.swap(calls_);
            std::swap(wake, wake_);
        }
        dropped.clear();
        return wake;
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
    bool open_ = false;
    Wake wake_{};
};

}  // namespace platform
