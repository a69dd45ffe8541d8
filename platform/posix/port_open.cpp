#include "platform/posix/port_open.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/posix/own_terminal.h"

namespace platform::posix {
namespace {

// Another program's TIOCEXCL keeps out everyone but root; root is kept out here too,
// since taking the line would also take the mark back from its holder at our close.
bool HeldExclusively(int fd) {
#ifdef TIOCGEXCL
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
    (void)fd;
    return false;
#endif
}

}  // namespace

PortOpening::~PortOpening() {
    if (fd_ < 0) return;
    // A pty keeps the mark past our close while its far end stays open.
    if (exclusive_) ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
}

PortOpening::PortOpening(PortOpening&& other) noexcept
    : refusal(other.refusal),
      error(other.error),
      entry(std::move(other.entry)),
      device(std::move(other.device)),
      lock(std::move(other.lock)),
      fd_(std::exchange(other.fd_, -1)),
      exclusive_(std::exchange(other.exclusive_, false)) {}

int PortOpening::ReleaseFd() {
    exclusive_ = false;
    return std::exchange(fd_, -1);
}

PortOpening OpenPort(std::string_view name, const PortPlaces& places) {
    PortOpening opening;
    const auto found = FindPortEntry(name, places.xdgConfigHome, places.home, places.systemDir);
    if (!found) return opening;
    opening.entry = found->path;
    // The lock file is named after the device itself, not after whatever link leads there.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(opening.entry.c_str(), nullptr), &std::free);
    if (!real) {
        opening.refusal = OpenRefusal::NoDevice;
        opening.error = errno;
        return opening;
    }
    opening.device = real.get();
    UucpLock::Outcome locked{};
    opening.lock = UucpLock::Take(opening.device, locked, places.lockDir);
    if (locked == UucpLock::Outcome::Held) {
        opening.refusal = OpenRefusal::Locked;
        return opening;
    }
    opening.fd_ = ::open(opening.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opening.fd_ < 0) {
        opening.refusal = OpenRefusal::CannotOpen;
        opening.error = errno;
        return opening;
    }
    if (!::isatty(opening.fd_)) {
        opening.refusal = OpenRefusal::NotATerminal;
    } else if (IsOwnTerminal(opening.fd_)) {
        opening.refusal = OpenRefusal::OwnTerminal;
    } else if (HeldExclusively(opening.fd_)) {
        opening.refusal = OpenRefusal::InUse;
        opening.error = EBUSY;
    } else if (::flock(opening.fd_, LOCK_EX | LOCK_NB) != 0 || ::ioctl(opening.fd_, TIOCEXCL) != 0) {
        // flock holds against root too, and against any other program that locks;
        // TIOCEXCL also stops ordinary users' programs that do not.
        opening.refusal = OpenRefusal::InUse;
        opening.error = errno;
    } else {
        opening.refusal = OpenRefusal::None;
        opening.exclusive_ = true;
        return opening;
    }
    ::close(std::exchange(opening.fd_, -1));
    opening.lock.Release();
    return opening;
}

}  // namespace platform::posix
