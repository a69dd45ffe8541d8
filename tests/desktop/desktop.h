// A desktop of the suite's own: a virtual X display and a session bus, each started for
// the run and ended with everything that was started through them, so that the tests meet
// the real X selection and a real accessibility bus and leave nothing running.
#pragma once

#include <sys/types.h>

#include <string>

namespace test {

class Desktop {
public:
    // Starts the display and the bus and points this process at them, with folders of the
    // run's own (runtime, settings, the bus's socket) that go when the desktop ends.
    Desktop();
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    // Starts `argv`, which writes one line to the descriptor named by "{fd}" in its
    // arguments; returns that line.
    std::string StartReporting(pid_t& pid, std::initializer_list<std::string> argv);
    // Ends every process this one has started and every one that they left behind.
    void EndDescendants(pid_t last);

    std::string folder_;
    std::string error_;
    pid_t display_ = -1;
    pid_t bus_ = -1;
};

}  // namespace test
