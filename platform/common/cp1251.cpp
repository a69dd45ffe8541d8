#include "platform/cp1251.h"

#include <array>
#include <bitset>
#include <unordered_map>

#include "platform/cp1251_table.h"

namespace platform::cp1251 {
namespace {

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
        const Utf8Char next = DecodeUtf8(text.substr(i));
        if (next.length == 0) {
            out.push_back('?');
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(FromUnicode(next.ch)));
        i += next.length;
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
