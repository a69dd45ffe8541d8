// The program's texts are Windows-1251 bytes; widgets speak Unicode. One table for both ways.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::cp1251 {

// Every byte has a character (0x98, unassigned, maps to U+0098 so that no byte is lost).
char16_t ToUnicode(unsigned char byte);
// A character the code page cannot hold becomes "?".
unsigned char FromUnicode(char32_t ch);

// Whether the code page has a byte for every character of the UTF-16 text.
bool HoldsAll(std::u16string_view text);
// Text entering an edit box is made to hold only what the code page has, so that what the
// box shows is what a save writes and a job sends: each character that the code page
// lacks becomes "?", a character outside the BMP (a surrogate pair) one "?", never two.
// In place; returns the new length, which is shorter by one for each such pair.
std::size_t ReplaceMissing(char16_t* text, std::size_t size);

std::u16string Decode(std::string_view text);
// UTF-16 to CP1251; a surrogate pair (one character) becomes a single "?".
std::string Encode(std::u16string_view text);
// UTF-8 to CP1251, for file names shown in messages; bytes that are not UTF-8 become "?".
std::string FromUtf8(std::string_view text);
std::string ToUtf8(std::string_view text);

}  // namespace platform::cp1251
