// The waiting helpers of tests/support.h on the Win32 backend: messages are processed by
// the application's own loop (its key handling included) while the test waits.
#pragma once

#include <chrono>
#include <functional>

#include "platform/win32/win32_backend.h"

namespace test {

// Processes messages until `done` holds or the time limit passes; false on time-out.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        platform::Application::Instance()->ProcessMessages();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

inline void Pump(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        platform::Application::Instance()->ProcessMessages();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

}  // namespace test
