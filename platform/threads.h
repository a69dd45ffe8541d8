// Worker threads and the blocking hand-over of a call to the main thread.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

namespace platform {

class Thread {
public:
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Constructs a T and starts its run once construction is complete. A thread the
    // system cannot start is deleted again and the error goes to the caller.
    template <class T, class... Args>
    static T* Launch(Args&&... args) {
        std::unique_ptr<T> thread(new T(std::forward<Args>(args)...));
        thread->Start();
        return thread.release();
    }

    // The stop request: sets a flag and nothing else.
    void Terminate() noexcept { terminated_.store(true); }
    bool Terminated() const noexcept { return terminated_.load(); }

    // The exception that ended the run, if any; it is kept, never shown.
    std::exception_ptr FatalException() const { return fatal_; }

protected:
    Thread() = default;
    virtual void Execute() = 0;

    // The object deletes itself when its run ends.
    void SetFreeOnTerminate(bool free) noexcept { free_on_terminate_ = free; }

    // Runs `call` on the main thread the next time it processes messages and blocks
    // until it has run; an exception it raises there is raised again here. When the
    // application has ended, raises without running the call.
    void Synchronize(const std::function<void()>& call);

private:
    void Start();
    void Run() noexcept;

    std::atomic<bool> terminated_{false};
    bool free_on_terminate_ = false;
    std::exception_ptr fatal_;
};

namespace main_queue {
// Runs `call` on the main thread when it next processes messages, modal loops included.
// False (and `call` dropped unrun) once the application has ended. Implemented by the
// window backend.
bool Post(std::function<void()> call);
}  // namespace main_queue

}  // namespace platform
