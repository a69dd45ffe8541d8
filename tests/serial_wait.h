// What both serial suites need around a device's wait: a readable outcome in failures,
// and a wait on another thread that cannot hang the test.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <thread>

#include "platform/comm.h"

namespace platform {
inline void PrintTo(WaitResult r, std::ostream* os) {
    switch (r) {
        case WaitResult::Received: *os << "Received"; return;
        case WaitResult::Closed: *os << "Closed"; return;
        case WaitResult::Failed: *os << "Failed"; return;
    }
    *os << "WaitResult(" << static_cast<int>(r) << ")";
}
}  // namespace platform

namespace serial_wait {

// Runs Wait() on another thread. Nothing when it does not return within `deadline`; the
// device is then closed to free that thread.
inline std::optional<platform::WaitResult> WaitReturns(platform::SerialDevice& device,
                                                       std::chrono::milliseconds deadline) {
    auto waiting = std::async(std::launch::async, [&] { return device.Wait(); });
    if (waiting.wait_for(deadline) == std::future_status::ready) return waiting.get();
    device.Close();
    waiting.wait();
    return std::nullopt;
}

// Starts a Wait() on another thread and closes the device `delay` later; what the wait
// returned, or nothing when it did not return within `deadline`.
inline std::optional<platform::WaitResult> CloseDuringWait(platform::SerialDevice& device,
                                                           std::chrono::microseconds delay,
                                                           std::chrono::milliseconds deadline) {
    auto waiting = std::async(std::launch::async, [&] { return device.Wait(); });
    std::this_thread::sleep_for(delay);
    device.Close();
    if (waiting.wait_for(deadline) != std::future_status::ready) return std::nullopt;
    return waiting.get();
}

}  // namespace serial_wait
