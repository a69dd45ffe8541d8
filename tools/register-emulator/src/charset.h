#pragma once

#include <span>
#include <string>

namespace veresk_emu {

// How the register prints one frame byte:
//   00-1F  "А".."Я"
//   20-7F  ASCII (the program puts small "а".."п" here, so they print as
//          space and signs: that is the register's own table)
//   80-BF  Windows-1251; 98 has no character there and prints as U+FFFD
//   C0-EF  never sent by the program; printed as their Windows-1251 letters
//          "А".."п" so that a stray byte still shows up as something readable
//   F0-FF  "р".."я"
char32_t register_char(unsigned char byte);

// A frame as the register prints it, in UTF-8. Pure, for any bytes at all.
std::string decode_frame(std::span<const unsigned char> frame);

void append_utf8(std::string& out, char32_t c);

}  // namespace veresk_emu
