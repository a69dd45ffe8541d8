// The signals that ask a program to end (SIGTERM, SIGINT, SIGHUP at a logout) end it as
// closing its window does, so that a job stops, its port is closed and given back, and
// the port's lock file goes.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform::qt {

class EndSignals {
public:
    // `end` runs on the main thread for each such signal while this object lives; a
    // signal that was ignored when the program started stays ignored.
    explicit EndSignals(std::function<void()> end);
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

private:
    std::function<void()> end_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform::qt
