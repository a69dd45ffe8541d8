// The least a program can do to print lines: one thread, blocking calls, three exchanges a
// line (command / font / frame, each answered by one byte), nothing else.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct LineBytes {
    unsigned char font;
    std::array<unsigned char, 24> frame;
};

// What the register must receive for each memo line, as the register's side reads it.
std::vector<LineBytes> WireBytes(const std::vector<std::string>& lines);

// Opens the device (raw, 4800 8N1, blocking), prints every line, closes it; returns the
// seconds from the open to the last reply. Throws when a reply is not "o".
double PrintWithBlockingLoop(const std::filesystem::path& device, const std::vector<LineBytes>& lines);

}  // namespace bench
