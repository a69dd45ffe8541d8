// The terminal this program runs on is no serial port of its: setting it to 4800 baud
// raw would take it from the user, and a job from the background would stop the program.
#pragma once

namespace platform::posix {

// True when the terminal open on `fd` is our controlling terminal (/dev/tty, by any name)
// or the terminal of our standard input, output or error.
bool IsOwnTerminal(int fd);

}  // namespace platform::posix
