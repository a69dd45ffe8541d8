#include "platform/sysutils.h"

#include <cstdint>
#include <limits>

#include "platform/cp1251.h"

namespace platform {
namespace {

int DigitValue(char c, int base) {
    int value = c >= '0' && c <= '9' ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : 99;
    return value < base ? value : -1;
}

}  // namespace

int StrToInt(std::string_view text) {
    auto fail = [&]() -> int {
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    };
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size()) return fail();
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<int>::min())
                                        : std::numeric_limits<int>::max();
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        int digit = DigitValue(text[i], base);
        if (digit < 0) return fail();
        value = value * base + digit;
        if (value > limit) return fail();
    }
    return static_cast<int>(negative ? -value : value);
}

std::string TitleFromFileName(std::string_view file_name) {
    std::string title(file_name.substr(0, file_name.find('.')));
    for (std::size_t i = 1; i < title.size(); ++i) {
        char32_t c = cp1251::ToUnicode(static_cast<unsigned char>(title[i]));
        if ((c >= u'A' && c <= u'Z') || (c >= 0x0410 && c <= 0x042F)) c += 0x20;
        else if (c >= 0x0400 && c <= 0x040F) c += 0x50;
        else if (c == 0x0490) c = 0x0491;
        title[i] = static_cast<char>(cp1251::FromUnicode(c));
    }
    return title;
}

std::string MessageOf(const std::exception& error) {
    if (auto* own = dynamic_cast<const Exception*>(&error)) return own->Message();
    return error.what();
}

}  // namespace platform
