#include "words.h"

#include <libintl.h>

#include <vector>

namespace veresk_emu {

namespace {

std::string substituted(const std::string& pattern, std::initializer_list<std::string_view> values) {
  const std::vector<std::string_view> by_number(values);
  std::string text;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // "{N}" with N from 1 to 9; anything else, a brace included, stays as written.
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}' && pattern[i + 1] >= '1' &&
        pattern[i + 1] <= '9') {
      const auto number = static_cast<std::size_t>(pattern[i + 1] - '1');
      if (number < by_number.size()) {
        text += by_number[number];
        i += 2;
        continue;
      }
    }
    text += pattern[i];
  }
  return text;
}

}  // namespace

std::string tr(const char* english) { return ::gettext(english); }

std::string fill(const char* english, std::initializer_list<std::string_view> values) {
  return substituted(tr(english), values);
}

std::string counted(unsigned long n, const char* one, const char* many) {
  return substituted(::ngettext(one, many, n), {std::to_string(n)});
}

}  // namespace veresk_emu
