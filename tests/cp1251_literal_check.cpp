// The compiler's conversion of the program's texts ("..."_cp1251), checked as it compiles:
// every character of the code page's upper half comes out as its byte, in order, ASCII as
// it is, and the text keeps its length and its terminating NUL. A fault stops the build of
// the tests. What it must refuse is in tests/cp1251_literal/ (program.texts.refused.*).
#include <string_view>

#include "platform/cp1251_literal.h"

namespace {

constexpr std::string_view kUpperHalf =
    "ЂЃ‚ѓ„…†‡€‰Љ‹ЊЌЋЏ"
    "ђ‘’“”•–—™љ›њќћџ"
    "\u00A0ЎўЈ¤Ґ¦§Ё©Є«¬\u00AD®Ї"
    "°±Ііґµ¶·ё№є»јЅѕї"
    "АБВГДЕЖЗИЙКЛМНОП"
    "РСТУФХЦЧШЩЪЫЬЭЮЯ"
    "абвгдежзийклмноп"
    "рстуфхцчшщъыьэюя"_cp1251;

constexpr bool EveryByteInOrder() {
    // 0x98 has no character.
    if (kUpperHalf.size() != 127) return false;
    unsigned expected = 0x80;
    for (char byte : kUpperHalf) {
        if (expected == 0x98) ++expected;
        if (static_cast<unsigned char>(byte) != expected++) return false;
    }
    return true;
}
static_assert(EveryByteInOrder());

constexpr std::string_view kReceiptLine = "!ИТОГ =5000.00\r\n"_cp1251;
static_assert(kReceiptLine == "!\xC8\xD2\xCE\xC3 =5000.00\r\n");
static_assert(std::string_view(" ~\t\r\n"_cp1251) == " ~\t\r\n");
static_assert(""_cp1251[0] == '\0');
// Latin "C", "O", "M" stay Latin beside the Cyrillic ones.
static_assert(std::string_view("СОМ COM"_cp1251) == "\xD1\xCE\xCC COM");

}  // namespace
