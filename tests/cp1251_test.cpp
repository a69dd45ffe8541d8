#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <string>

#include "platform/cp1251.h"

namespace {

using namespace platform;

// The system's own converter is the reference for every assigned byte.
char32_t ReferenceToUnicode(unsigned char byte) {
#ifdef _WIN32
    const char in = static_cast<char>(byte);
    wchar_t out = 0;
    if (::MultiByteToWideChar(1251, MB_ERR_INVALID_CHARS, &in, 1, &out, 1) != 1) return 0xFFFFFFFF;
    return out;
#else
    iconv_t conv = iconv_open("UTF-32LE", "CP1251");
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[4] = {};
    char* in_ptr = in;
    char* out_ptr = reinterpret_cast<char*>(out);
    size_t in_left = 1, out_left = 4;
    size_t result = iconv(conv, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(conv);
    if (result == static_cast<size_t>(-1)) return 0xFFFFFFFF;
    return out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<char32_t>(out[3]) << 24);
#endif
}

TEST(Cp1251, EveryByteMatchesTheReferenceAndComesBack) {
    for (int byte = 0; byte < 256; ++byte) {
        auto b = static_cast<unsigned char>(byte);
        char16_t ch = cp1251::ToUnicode(b);
        if (byte == 0x98) {
            EXPECT_EQ(ch, 0x0098) << "the unassigned byte keeps a character of its own";
        } else {
            EXPECT_EQ(static_cast<char32_t>(ch), ReferenceToUnicode(b)) << "byte " << byte;
        }
        EXPECT_EQ(cp1251::FromUnicode(ch), b) << "byte " << byte;
    }
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
    EXPECT_EQ(cp1251::Encode(cp1251::Decode(all)), all);
}

TEST(Cp1251, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    EXPECT_EQ(cp1251::Encode(u"a\u00E9b"), "a?b");          // é
    EXPECT_EQ(cp1251::Encode(u"\u4E2D"), "?");               // a CJK letter
    EXPECT_EQ(cp1251::Encode(u"x\U0001F600y"), "x?y");       // one character, two code units
    EXPECT_EQ(cp1251::Encode(std::u16string(1, char16_t(0xD800))), "?");  // a lone surrogate
}

// What an edit box keeps of text coming in: exactly what the code page can carry, one
// "?" a character it lacks, so that Encode of the result loses nothing more.
TEST(Cp1251, TextComingInKeepsOnlyWhatTheCodePageHolds) {
    const std::u16string lone_high(1, char16_t(0xD83D)), lone_low(1, char16_t(0xDE00));
    struct Case {
        std::u16string in, kept;
    };
    const Case cases[] = {
        {u"\u0418\u0442\u043E\u0433\u043E =5000.00", u"\u0418\u0442\u043E\u0433\u043E =5000.00"},
        {u"\u0451\u2116\u2014\u00AB\u00BB\u20AC\u00A0\u0098", u"\u0451\u2116\u2014\u00AB\u00BB\u20AC\u00A0\u0098"},
        {u"\u20BD \u2713 caf\u00E9 \u4E2D", u"? ? caf? ?"},
        {u"a\U0001F600b\U0001D400", u"a?b?"},
        {u"\U0001F600\U0001F600", u"??"},
        {lone_high + u"x" + lone_low, u"?x?"},
        {lone_low + lone_high, u"??"},
        {u"x" + lone_high, u"x?"},
        {std::u16string(u"\0\r\n\t\x7F", 5), std::u16string(u"\0\r\n\t\x7F", 5)},
        {u"", u""},
    };
    for (const Case& c : cases) {
        std::u16string text = c.in;
        text.resize(cp1251::ReplaceMissing(text.data(), text.size()));
        EXPECT_EQ(text, c.kept) << cp1251::ToUtf8(cp1251::Encode(c.in));
        EXPECT_EQ(cp1251::HoldsAll(c.in), c.in == c.kept) << cp1251::ToUtf8(cp1251::Encode(c.in));
        EXPECT_TRUE(cp1251::HoldsAll(text));
        EXPECT_EQ(cp1251::Decode(cp1251::Encode(text)), text) << "kept text goes to bytes and back unchanged";
    }
    // Every character that has a byte is kept; every other code unit of the BMP is not.
    for (char32_t c = 0; c < 0x10000; ++c) {
        const auto unit = static_cast<char16_t>(c);
        const bool has_byte = unit == u'?' || cp1251::FromUnicode(unit) != '?';
        ASSERT_EQ(cp1251::HoldsAll(std::u16string_view(&unit, 1)), has_byte && (c < 0xD800 || c > 0xDFFF)) << static_cast<unsigned>(c);
    }
}

TEST(Cp1251, Utf8FileNamesForMessages) {
    EXPECT_EQ(cp1251::FromUtf8(reinterpret_cast<const char*>(u8"/tmp/Чек 1.txt")),
              "/tmp/\xD7\xE5\xEA 1.txt");
    EXPECT_EQ(cp1251::FromUtf8("a\xFF" "b\xE2\x82"), "a?b??");
    EXPECT_EQ(cp1251::ToUtf8("\xD7\xE5\xEA"), reinterpret_cast<const char*>(u8"Чек"));
}

}  // namespace
