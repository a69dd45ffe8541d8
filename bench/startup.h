// Programs started as the operator starts them, watched from outside.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace bench {

// One program run with its own environment on top of ours; stderr is read by us,
// stdout goes nowhere. Killed when the object goes.
class ChildProcess {
public:
    // With `watch_painting`, Qt is asked (QT_LOGGING_RULES, which it honours in any
    // program) to say what it paints and flushes, which is how the first frame is seen.
    ChildProcess(const std::string& program, std::vector<std::pair<std::string, std::string>> environment,
                 bool watch_painting = false, std::vector<std::string> arguments = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Seconds from the start of the process until Qt flushed the main window's first
    // frame to the screen (its backing store). Needs `watch_painting`.
    double WaitForFirstFrame(double limit_seconds);
    // The first line it says that begins with `prefix`, without the prefix; throws when
    // none came within `limit_seconds` of its start.
    std::string WaitForLine(const std::string& prefix, double limit_seconds);
    // Keeps reading what it says for this long.
    void Drain(double seconds);
    // CPU time of all its threads, and its resident memory now.
    double CpuSeconds() const;
    long ResidentKilobytes() const;

private:
    // Reads what is there within `wait_ms`; false at its end.
    bool ReadSome(int wait_ms);

    pid_t pid_ = -1;
    int stderr_ = -1;
    Clock::time_point spawned_;
    std::string said_;
    std::size_t scanned_ = 0;
};

// 5. Start-up and memory of veresk-print against the minimal window, on the offscreen
// platform and, when DISPLAY names one, on that X server.
int MeasureStartup();

}  // namespace bench
