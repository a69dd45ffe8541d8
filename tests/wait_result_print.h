// Failures name the wait's outcome instead of showing its number.
#pragma once

#include <ostream>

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
