#pragma once

#include <termios.h>

#include <optional>
#include <string>
#include <vector>

namespace veresk_emu {

// What differs in the port's settings from what the register needs: the
// given baud rate, 8N1, no flow control, and a raw line that passes every
// byte through unchanged. Empty when all is well. A rate with no termios
// constant is not checked.
std::vector<std::string> settings_differences(const termios& settings, unsigned baud);

// The same as one phrase for a message, "9600 baud, ICANON"; empty when the
// settings are as they should be.
std::string settings_differences_text(const termios& settings, unsigned baud);

// The rate of a termios speed constant; nothing for one we don't know.
std::optional<unsigned> baud_rate(speed_t speed);

// "4800 8N1 raw"
std::string expected_settings(unsigned baud);

// How a freshly plugged-in serial port comes up: raw 8-bit, no flow control,
// CLOCAL, and 9600 baud, so that a program which never sets the rate shows.
void make_fresh_port(termios& settings);

}  // namespace veresk_emu
