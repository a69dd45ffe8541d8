// The tool's words in the user's language: English as written here, Russian where
// po/veresk-emu/ru.po says so. Names, numbers and commands are filled in afterwards,
// never translated.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace veresk_emu {

// Marks a text kept in a table, to be translated where it is used.
constexpr const char* to_translate(const char* english) { return english; }

// `english` as the user's language has it.
std::string tr(const char* english);

// `english` translated, then "{1}", "{2}", ... replaced by the values in order, so
// that a translation may put them where its grammar wants them.
std::string fill(const char* english, std::initializer_list<std::string_view> values);

// `n` and the words after it, in the form the language wants for that number
// ("{1}" standing for it): `one` for 1 in English, `many` otherwise.
std::string counted(unsigned long n, const char* one, const char* many);

}  // namespace veresk_emu
