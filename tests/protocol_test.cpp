// What the register receives for each line: the font selector and the 24-byte frame.
#include <vector>

#include "support.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Fill(Bytes bytes) {
    bytes.resize(24, 0x20);
    return bytes;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

class LineFrames : public test::WindowTest {
protected:
    // Runs the two steps that answer the line command and the font selector, as replies
    // "o" arrive, and returns what each put into the send buffer.
    std::pair<unsigned char, Bytes> Exchange(const std::string& line) {
        form->Memo1->SetText(line);
        nomer_stroki = 0;
        vsego_strok = 1;
        form->reset_all_flagi();
        flag_font = true;
        Reply();
        unsigned char font = bufer_stroki[0];
        EXPECT_TRUE(flag_stroka);
        Reply();
        EXPECT_TRUE(flag_com_stroka);
        EXPECT_EQ(bufer_stroki[24], 0x20) << "the byte after the frame is set to a space and never sent";
        return {font, Bytes(bufer_stroki.begin(), bufer_stroki.begin() + 24)};
    }
    void Reply() {
        form->otvet[0] = 'o';
        form->priem_count = 1;
        form->perehod();
    }
};

TEST_F(LineFrames, TheWorkedExampleAndTheEdgesByteForByte) {
    struct Case {
        std::string line;
        unsigned char font;
        Bytes frame;
    };
    const Case cases[] = {
        {" 1              =1200.00", 0x20,
         {0x20, 0x31, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x3D, 0x31,
          0x32, 0x30, 0x30, 0x2E, 0x30, 0x30}},
        {"!ИТОГ            =5000.00", 0x21,
         {0x08, 0x12, 0x0E, 0x03, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x3D, 0x35,
          0x30, 0x30, 0x30, 0x2E, 0x30, 0x30}},
        {"ООО \"ОБРАЗЕЦ ЧЕКА\"", 0xCE,
         {0x0E, 0x0E, 0x0E, 0x20, 0x22, 0x0E, 0x01, 0x10, 0x00, 0x07, 0x05, 0x16, 0x20, 0x17, 0x05, 0x0A, 0x00, 0x22,
          0x20, 0x20, 0x20, 0x20, 0x20, 0x20}},
        {"", 0x2A, Fill({})},
        // Exactly 24 characters: no fill. 25 or more: the first 24.
        {"abcdefghijklmnopqrstuvwx", 'a', Text("abcdefghijklmnopqrstuvwx")},
        {"abcdefghijklmnopqrstuvwxyz", 'a', Text("abcdefghijklmnopqrstuvwx")},
        // A "!" line: the "!" goes only as the font selector.
        {"!", 0x21, Fill({})},
        {"!abcdefghijklmnopqrstuvwx", 0x21, Text("abcdefghijklmnopqrstuvwx")},
        {"!abcdefghijklmnopqrstuvwxyz", 0x21, Text("abcdefghijklmnopqrstuvwx")},
        {"!!x", 0x21, Fill({0x21, 'x'})},
        {"*star", 0x2A, Fill(Text("*star"))},
        // The selector is the letter unconverted; the frame has it converted.
        {"Яя", 0xDF, Fill({0x1F, 0xFF})},
        {"аб пр", 0xE0, Fill({0x20, 0x21, 0x20, 0xEF - 0xC0, 0xF0})},
        {"Ёё", 0xA8, Fill({0xA8, 0xB8})},
        {"\tx\x01", '\t', Fill({'\t', 'x', 0x01})},
    };
    for (const Case& c : cases) {
        auto [font, frame] = Exchange(c.line);
        EXPECT_EQ(font, c.font) << c.line;
        EXPECT_EQ(flag_vosklic, c.font == 0x21) << c.line;
        EXPECT_EQ(frame, c.frame) << c.line;
        EXPECT_EQ(nomer_stroki, 1) << "counted when its frame goes";
    }
}

TEST_F(LineFrames, CharacterConversionOfEveryByte) {
    for (int byte = 0; byte < 256; ++byte) {
        int expected = byte >= 0xC0 && byte <= 0xEF ? byte - 0xC0 : byte;
        EXPECT_EQ(form->kodirowka(static_cast<unsigned char>(byte)), expected) << byte;
    }
}

}  // namespace
