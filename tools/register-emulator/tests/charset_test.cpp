#include "charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace veresk_emu {
namespace {

struct Printed {
  unsigned char byte;
  char32_t expected;
};

class RegisterTable : public testing::TestWithParam<Printed> {};

TEST_P(RegisterTable, PrintsByteAs) {
  EXPECT_EQ(register_char(GetParam().byte), GetParam().expected)
      << "byte " << std::hex << int(GetParam().byte);
}

INSTANTIATE_TEST_SUITE_P(
    Landmarks, RegisterTable,
    testing::Values(
        // The capitals live in the control range.
        Printed{0x00, U'А'}, Printed{0x05, U'Е'}, Printed{0x08, U'И'}, Printed{0x09, U'Й'},
        Printed{0x1F, U'Я'},
        // Where the program puts "а".."п": they print as space and signs.
        Printed{0x20, U' '}, Printed{0x21, U'!'}, Printed{0x2E, U'.'}, Printed{0x2F, U'/'},
        Printed{0x30, U'0'}, Printed{0x3D, U'='}, Printed{0x41, U'A'}, Printed{0x7E, U'~'},
        Printed{0x7F, U'\x7F'},
        // Windows-1251 in the upper half.
        Printed{0x80, U'Ђ'}, Printed{0x88, U'€'}, Printed{0x98, U'\uFFFD'}, Printed{0x99, U'™'},
        Printed{0xA0, U'\u00A0'}, Printed{0xA8, U'Ё'}, Printed{0xB8, U'ё'}, Printed{0xB9, U'№'},
        Printed{0xBF, U'ї'},
        // Never sent by the program, shown as their Windows-1251 letters.
        Printed{0xC0, U'А'}, Printed{0xDF, U'Я'}, Printed{0xE0, U'а'}, Printed{0xEF, U'п'},
        // The small letters from "р" on.
        Printed{0xF0, U'р'}, Printed{0xF2, U'т'}, Printed{0xFF, U'я'}));

// An independent Windows-1251 decoder to hold our own table against.
std::optional<std::string> system_windows_1251(unsigned char byte) {
  iconv_t converter = iconv_open("UTF-8", "CP1251");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* in_at = in;
  char* out_at = out;
  std::size_t in_left = 1;
  std::size_t out_left = sizeof out;
  const std::size_t result = iconv(converter, &in_at, &in_left, &out_at, &out_left);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) return std::nullopt;
  return std::string(out, out_at);
}

TEST(RegisterTableUpperHalf, AgreesWithTheSystemWindows1251) {
  if (!system_windows_1251(0xC0)) GTEST_SKIP() << "no CP1251 converter on this system";
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const auto system = system_windows_1251(static_cast<unsigned char>(byte));
    std::string ours;
    append_utf8(ours, register_char(static_cast<unsigned char>(byte)));
    if (byte == 0x98) {
      EXPECT_FALSE(system) << "0x98 has no character in Windows-1251";
      EXPECT_EQ(ours, "\uFFFD");
    } else {
      ASSERT_TRUE(system) << std::hex << byte;
      EXPECT_EQ(ours, *system) << "byte " << std::hex << byte;
    }
  }
}

TEST(DecodeFrame, SampleLineComesOutAsSent) {
  const std::string sample = " 1              =1200.00";
  const std::vector<unsigned char> frame(sample.begin(), sample.end());
  EXPECT_EQ(decode_frame(frame), sample);
}

TEST(DecodeFrame, MixesTablesInOneFrame) {
  // "ИТОГ" in capitals, "Итог" as the program sends it (т is F2, о and г land
  // on "." and "#"), then Ё and the numero sign.
  const std::vector<unsigned char> frame = {0x08, 0x12, 0x0E, 0x03, 0x20, 0x08, 0xF2, 0x2E,
                                            0x23, 0x20, 0xA8, 0xB9, 0x31};
  EXPECT_EQ(decode_frame(frame), "ИТОГ Ит.# Ё№1");
}

TEST(DecodeFrame, EveryByteGivesValidUtf8OfOneCharacter) {
  for (int byte = 0; byte <= 0xFF; ++byte) {
    const unsigned char one = static_cast<unsigned char>(byte);
    const std::string text = decode_frame(std::span{&one, 1});
    ASSERT_FALSE(text.empty());
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    EXPECT_EQ(text.size(), length) << "byte " << std::hex << byte;
    for (std::size_t i = 1; i < text.size(); ++i) {
      EXPECT_EQ(static_cast<unsigned char>(text[i]) & 0xC0, 0x80) << "byte " << std::hex << byte;
    }
  }
}

TEST(AppendUtf8, EncodesEachLength) {
  struct Case {
    char32_t c;
    std::string utf8;
  };
  for (const Case& c : {Case{U'A', "A"}, Case{U'Я', "\xD0\xAF"}, Case{U'€', "\xE2\x82\xAC"},
                        Case{U'\U0001F600', "\xF0\x9F\x98\x80"}}) {
    std::string out;
    append_utf8(out, c.c);
    EXPECT_EQ(out, c.utf8);
  }
}

}  // namespace
}  // namespace veresk_emu
