// The terminal this program runs on is no serial port of its: setting it to 4800 baud
// raw would take it from the user, and a job from the background would stop the program.
#pragma once

#include <sys/types.h>

namespace platform::posix {

// True when the terminal open on `fd` is our controlling terminal (/dev/tty, by any name)
// or the terminal of our standard input, output or error.
bool IsOwnTerminal(int fd);
// The same for the terminal device `device` (st_rdev), without opening it.
bool IsOwnTerminalDevice(dev_t device);

}  // namespace platform::posix
