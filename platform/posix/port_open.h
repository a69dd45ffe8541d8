// Opening a port by the program's name for it, step by step, with the step that refused
// it: the program opens its ports through this, and the field tool predicts the program
// with the very same steps.
#pragma once

#include <string>
#include <string_view>

#include "platform/posix/port_names.h"
#include "platform/posix/uucp_lock.h"

namespace platform::posix {

enum class OpenRefusal {
    None,          // open, locked and ours alone
    NoPortName,    // the name is no "\\.\COMn"
    NoDevice,      // the entry leads nowhere: a dangling link, a loop (`error`)
    Locked,        // a lock file holds the device (ReadLock says how)
    CannotOpen,    // open() failed (`error`: EACCES, EBUSY, EIO, ...)
    NotATerminal,  // a plain file, /dev/null, ...: no serial port
    OwnTerminal,   // the terminal this program runs on
    InUse,         // another open of the device holds its flock or TIOCEXCL (`error`)
};

struct PortPlaces {
    const char* xdgConfigHome = nullptr;
    const char* home = nullptr;
    std::string_view systemDir = kSystemPortsDir;
    std::string_view lockDir = kLockDir;
};

// An open port, or why there is none. Closes its descriptor when it goes unless it has
// been handed on.
class PortOpening {
public:
    PortOpening() = default;
    ~PortOpening();
    PortOpening(PortOpening&& other) noexcept;
    PortOpening& operator=(PortOpening&&) = delete;
    PortOpening(const PortOpening&) = delete;
    PortOpening& operator=(const PortOpening&) = delete;

    OpenRefusal refusal = OpenRefusal::NoPortName;
    int error = 0;
    std::string entry;   // where the name led
    std::string device;  // the device's real path (empty before it is known)
    UucpLock lock;

    int fd() const { return fd_; }
    int ReleaseFd();  // the descriptor is the caller's from now on

private:
    friend PortOpening OpenPort(std::string_view, const PortPlaces&);
    int fd_ = -1;
    bool exclusive_ = false;  // TIOCEXCL is ours to take back
};

// Opens the port `name` leads to for exclusive use. Terminal programs look at the lock
// file before they touch the device; so does this.
PortOpening OpenPort(std::string_view name, const PortPlaces& places);

}  // namespace platform::posix
