// The code page's one table, for the conversions at run time and for the program's texts,
// which the compiler converts (platform/cp1251_literal.h).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace platform::cp1251 {

// 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order, 0x00..0x7F are ASCII.
inline constexpr std::array<char16_t, 64> kUpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// One UTF-8 sequence at the start of text: its character and its length, or length 0 when
// the bytes there are not UTF-8 (a stray continuation, a cut sequence, a lead past 4 bytes).
struct Utf8Char {
    char32_t ch = 0;
    std::size_t length = 0;
};

constexpr Utf8Char DecodeUtf8(std::string_view text) {
    if (text.empty()) return {};
    auto lead = static_cast<unsigned char>(text[0]);
    std::size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 4;
    if (extra == 4 || extra >= text.size()) return {};
    char32_t ch = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k <= extra; ++k) {
        auto cont = static_cast<unsigned char>(text[k]);
        if ((cont & 0xC0) != 0x80) return {};
        ch = (ch << 6) | (cont & 0x3F);
    }
    return {ch, extra + 1};
}

}  // namespace platform::cp1251
