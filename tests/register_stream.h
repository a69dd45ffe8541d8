// What the register must receive, written from the register's side: per line the line
// command, the font selector ("!" for a "!" line, "*" for an empty one, else the first
// character) and 24 bytes of text with "А".."п" moved down to 00..2F.
#pragma once

#include <string>
#include <vector>

namespace test {

inline std::string Transmissions(const std::vector<std::string>& lines) {
    std::string stream;
    for (const std::string& line : lines) {
        stream += '\x99';
        const char font = line.empty() ? '*' : line[0];
        stream += font;
        std::string body = (font == '!' ? line.substr(1) : line).substr(0, 24);
        for (char& c : body) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0xC0 && byte <= 0xEF) c = static_cast<char>(byte - 0xC0);
        }
        body.resize(24, ' ');
        stream += body;
    }
    return stream;
}

// The bytes of the first `count` transmissions of these lines.
inline std::string FirstTransmissions(const std::vector<std::string>& lines, std::size_t count) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) bytes += i % 3 == 2 ? 24 : 1;
    return Transmissions(lines).substr(0, bytes);
}

// The lines as the memo's text, each ended as Windows ends it.
inline std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// The lines of a text whose breaks are CR LF, as a job takes them; a break at the very
// end opens no line.
inline std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2)
        lines.push_back(text.substr(from, end - from));
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
}

// The sample receipt the window opens with, line by line (CP1251).
inline const std::vector<std::string> kSampleLines = {
    "ООО \"ОБРАЗЕЦ ЧЕКА\"",      " 1              =1200.00", " 2              =3800.00",
    "!ИТОГ            =5000.00", "#0009 30-05-09 11:59 О01", "ИНН         123456789012",
    "ККМ С de        12345678",  "        ЭКЛЗ 0237246523",  "        00026551 #054198",
    "", "", "", "", "",
};

}  // namespace test
