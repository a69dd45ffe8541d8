#include "texts.h"

#include <cstdio>
#include <stdexcept>

namespace bench {

std::vector<std::string> ReceiptLines(int count) {
    // Sold items, a total in the "!" font, the register's footer and a blank feed.
    static const char* const kNames[] = {"Хлеб", "Молоко", "Сыр", "Чай", "Яблоки", "Кефир", "Масло", "Сахар"};
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int i = 0; lines.size() < static_cast<std::size_t>(count); ++i) {
        char text[64];
        const int kind = i % 16;
        if (kind < 12) {
            std::snprintf(text, sizeof text, "%-7s%3d   =%7d.%02d", kNames[i % 8], kind + 1, (i * 37) % 10000, i % 100);
        } else if (kind == 12) {
            std::snprintf(text, sizeof text, "!ИТОГ         =%7d.00", (i * 53) % 100000);
        } else if (kind == 13) {
            std::snprintf(text, sizeof text, "#%04d 30-05-09 11:59 О01", i % 10000);
        } else if (kind == 14) {
            std::snprintf(text, sizeof text, "ИНН         %012d", i);
        } else {
            text[0] = '\0';
        }
        lines.emplace_back(text);
        // Never wider than a frame (after a "!"), so that no line wraps in the memo.
        if (lines.back().size() > (text[0] == '!' ? 25u : 24u)) throw std::logic_error("receipt line too long");
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

std::string ShapeFileBytes(const std::string& key, std::size_t size) {
    std::string bytes;
    bytes.reserve(size);
    if (key == "receipt") {
        while (bytes.size() < size)
            for (const auto& line : ReceiptLines(4096)) bytes += line + "\r\n";
    } else if (key == "noblank") {
        for (std::size_t i = 0; bytes.size() < size; ++i) bytes += static_cast<char>(i % 3 ? 0xC0 + i % 64 : 'a' + i % 26);
    } else if (key == "breaks") {
        bytes.assign(size / 2, '\n');  // each becomes CR LF
    } else {
        for (std::size_t i = 0; bytes.size() < size; ++i) {
            std::string line;
            for (std::size_t word = i; line.size() < 10000; ++word) {
                line += std::string(1 + word % 9, static_cast<char>(0xE0 + word % 32));
                line += ' ';
            }
            line.resize(10000);
            bytes += line + "\r\n";
        }
    }
    if (key != "breaks") bytes.resize(size);
    // A CR cut off from its LF would count as a break of its own.
    if (!bytes.empty() && bytes.back() == '\r') bytes.back() = 'x';
    return bytes;
}

}  // namespace bench
