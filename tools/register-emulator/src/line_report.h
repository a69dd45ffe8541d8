#pragma once

#include <termios.h>

#include <string>

namespace veresk_emu {

// A port's settings as one line for a person, each setting that the program
// changes when it opens the port marked with "*": it makes the line 4800 8N1
// raw with XON/XOFF off and keeps RTS/CTS flow control as it finds it.
std::string describe_line(const termios& settings);

}  // namespace veresk_emu
