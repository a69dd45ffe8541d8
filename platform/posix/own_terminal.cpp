/*
 * Compares terminals by device number, so another name for the same terminal still matches, and
 * tries the standard streams before opening /dev/tty for the controlling one.
 */
#include "platform/posix/own_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <optional>

namespace platform::posix {
namespace {

// The device number of the terminal behind `fd`. Through /dev/tty, fstat names /dev/tty
// itself; the kernel tells the real device.
std::optional<dev_t> TerminalDevice(int fd) {
    if (!::isatty(fd)) return std::nullopt;
#ifdef TIOCGDEV
    unsigned int encoded = 0;
    // The major is in bits 8 to 19 and the minor is split around it: 0x108801 gives major 136 and
    // minor 257.
    if (::ioctl(fd, TIOCGDEV, &encoded) == 0)
        return makedev((encoded >> 8) & 0xfff, (encoded & 0xff) | ((encoded >> 12) & 0xfff00));
#endif
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
    return st.st_rdev;
}

}  // namespace

bool IsOwnTerminal(int fd) {
    const auto device = TerminalDevice(fd);
    return device && IsOwnTerminalDevice(*device);
}

bool IsOwnTerminalDevice(dev_t device) {
    for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (TerminalDevice(standard) == device) return true;
    const int controlling = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // With no controlling terminal the open fails, and the standard streams have already been
    // ruled out.
    if (controlling < 0) return false;
    const bool same = TerminalDevice(controlling) == device;
    ::close(controlling);
    return same;
}

}  // namespace platform::posix
