// The program's texts are written in UTF-8, as they read, and held as CP1251 bytes, as the
// register, the files and the windows take them: "Печать"_cp1251 is the CP1251 text, made
// by the compiler. Any compiler builds it (no -fexec-charset), and a character that the code
// page lacks, or bytes that are not UTF-8, stop the build instead of printing "?".
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/cp1251_table.h"

namespace platform::cp1251::literal {

// A string literal as a template argument.
template <std::size_t N>
struct Utf8Text {
    std::array<char, N> bytes{};
    consteval Utf8Text(const char (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) bytes[i] = text[i];
    }
    constexpr std::string_view View() const { return {bytes.data(), N - 1}; }
};

// Not constexpr: reaching one of these in the compiler's conversion is the error it reports.
void TextIsNotUtf8();
void TextHasACharacterOutsideCp1251();

consteval unsigned char ByteOf(char32_t ch) {
    if (ch < 0x80) return static_cast<unsigned char>(ch);
    if (ch >= 0x0410 && ch <= 0x044F) return static_cast<unsigned char>(0xC0 + (ch - 0x0410));
    for (std::size_t i = 0; i < kUpperHalf.size(); ++i)
        if (kUpperHalf[i] == ch && ch != 0x0098) return static_cast<unsigned char>(0x80 + i);
    TextHasACharacterOutsideCp1251();
    return '?';
}

// One byte a character, and the terminating NUL.
template <Utf8Text Text>
consteval std::size_t EncodedSize() {
    std::size_t size = 1;
    for (std::string_view rest = Text.View(); !rest.empty(); ++size) {
        const Utf8Char next = DecodeUtf8(rest);
        if (next.length == 0) TextIsNotUtf8();
        rest.remove_prefix(next.length);
    }
    return size;
}

template <Utf8Text Text>
consteval std::array<char, EncodedSize<Text>()> Encode() {
    std::array<char, EncodedSize<Text>()> out{};
    std::size_t size = 0;
    for (std::string_view rest = Text.View(); !rest.empty(); ++size) {
        const Utf8Char next = DecodeUtf8(rest);
        out[size] = static_cast<char>(ByteOf(next.ch));
        rest.remove_prefix(next.length);
    }
    return out;
}

// One array for each text, shared by every use of it.
template <Utf8Text Text>
inline constexpr std::array<char, EncodedSize<Text>()> kBytes = Encode<Text>();

}  // namespace platform::cp1251::literal

// NUL-terminated, as a string literal: it goes wherever the program's texts go.
template <platform::cp1251::literal::Utf8Text Text>
consteval const char* operator""_cp1251() {
    return platform::cp1251::literal::kBytes<Text>.data();
}
