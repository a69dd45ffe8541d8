// The program's texts are Windows-1251 bytes; widgets speak Unicode. One table for both ways.
#pragma once

#include <string>
#include <string_view>

namespace platform::cp1251 {

// Every byte has a character (0x98, unassigned, maps to U+0098 so that no byte is lost).
char16_t ToUnicode(unsigned char byte);
// A character the code page cannot hold becomes "?".
unsigned char FromUnicode(char32_t ch);

std::u16string Decode(std::string_view text);
// UTF-16 to CP1251; a surrogate pair (one character) becomes a single "?".
std::string Encode(std::u16string_view text);
// UTF-8 to CP1251, for file names shown in messages; bytes that are not UTF-8 become "?".
std::string FromUtf8(std::string_view text);
std::string ToUtf8(std::string_view text);

}  // namespace platform::cp1251
