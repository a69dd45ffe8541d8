#include "platform/cp1251.h"

#include <array>
#include <bitset>
#include <unordered_map>

namespace platform::cp1251 {
namespace {

// 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order, 0x00..0x7F are ASCII.
constexpr std::array<char16_t, 64> kUpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

const std::unordered_map<char32_t, unsigned char>& ReverseOfUpperHalf() {
    static const auto* reverse = [] {
        auto* map = new std::unordered_map<char32_t, unsigned char>;
        for (unsigned i = 0; i < kUpperHalf.size(); ++i) (*map)[kUpperHalf[i]] = static_cast<unsigned char>(0x80 + i);
        return map;
    }();
    return *reverse;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A look-up of one bit a code unit: a pasted text of the memo's capacity is checked at
// the cost of a copy, whatever its characters.
bool Held(char16_t c) {
    static const auto* held = [] {
        auto* bits = new std::bitset<0x10000>;
        for (unsigned byte = 0; byte < 256; ++byte) bits->set(ToUnicode(static_cast<unsigned char>(byte)));
        return bits;
    }();
    return held->test(c);
}

}  // namespace

char16_t ToUnicode(unsigned char byte) {
    if (byte < 0x80) return byte;
    if (byte >= 0xC0) return static_cast<char16_t>(0x0410 + (byte - 0xC0));
    return kUpperHalf[byte - 0x80];
}

unsigned char FromUnicode(char32_t ch) {
    if (ch < 0x80) return static_cast<unsigned char>(ch);
    if (ch >= 0x0410 && ch <= 0x044F) return static_cast<unsigned char>(0xC0 + (ch - 0x0410));
    const auto& reverse = ReverseOfUpperHalf();
    auto found = reverse.find(ch);
    return found == reverse.end() ? '?' : found->second;
}

bool HoldsAll(std::u16string_view text) {
    for (char16_t c : text)
        if (!Held(c)) return false;
    return true;
}

std::size_t ReplaceMissing(char16_t* text, std::size_t size) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const char16_t c = text[i];
        if (Held(c)) {
            text[out++] = c;
            continue;
        }
        if (IsHighSurrogate(c) && i + 1 < size && IsLowSurrogate(text[i + 1])) ++i;
        text[out++] = u'?';
    }
    return out;
}

std::u16string Decode(std::string_view text) {
    std::u16string out(text.size(), u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = ToUnicode(static_cast<unsigned char>(text[i]));
    return out;
}

std::string Encode(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            ++i;
            out.push_back('?');
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            out.push_back('?');
        } else {
            out.push_back(static_cast<char>(FromUnicode(c)));
        }
    }
    return out;
}

std::string FromUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 4;
        char32_t ch = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
        bool valid = extra < 4 && i + extra < text.size();
        for (std::size_t k = 1; valid && k <= extra; ++k) {
            auto cont = static_cast<unsigned char>(text[i + k]);
            valid = (cont & 0xC0) == 0x80;
            ch = (ch << 6) | (cont & 0x3F);
        }
        if (!valid) {
            out.push_back('?');
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(FromUnicode(ch)));
        i += extra + 1;
    }
    return out;
}

std::string ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char byte : text) {
        char16_t c = ToUnicode(static_cast<unsigned char>(byte));
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace platform::cp1251
