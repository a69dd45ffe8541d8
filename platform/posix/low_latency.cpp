#include "platform/posix/low_latency.h"

#include <sys/ioctl.h>

#if defined(__linux__)
#include <linux/serial.h>
#endif

namespace platform::posix {

#if defined(__linux__) && defined(TIOCGSERIAL) && defined(TIOCSSERIAL) && defined(ASYNC_LOW_LATENCY)

namespace {

// The rest of the record goes back as the driver gave it: an unprivileged caller may
// change only the low-latency bit, and a driver refuses anything else with EPERM.
bool SetLowLatency(int fd, bool on) {
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) return false;
    const bool isOn = (serial.flags & ASYNC_LOW_LATENCY) != 0;
    if (isOn == on) return false;
    serial.flags = on ? (serial.flags | ASYNC_LOW_LATENCY) : (serial.flags & ~ASYNC_LOW_LATENCY);
    return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

}  // namespace

LowLatency LowLatency::Ask(int fd) {
    LowLatency asked;
    asked.turnedOn_ = SetLowLatency(fd, true);
    return asked;
}

void LowLatency::GiveBack(int fd) {
    if (turnedOn_) SetLowLatency(fd, false);
    turnedOn_ = false;
}

#else

LowLatency LowLatency::Ask(int) { return {}; }
void LowLatency::GiveBack(int) {}

#endif

}  // namespace platform::posix
