#include "platform/text_lines.h"

#include <algorithm>
#include <cstddef>

namespace platform {

std::string TextFromFileBytes(std::string bytes) {
    if (const auto nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
    // Each lone CR or LF grows by one byte; a CR LF stays as it is. Counted without a
    // branch and in blocks small enough for a narrow sum, which the compiler can do many
    // bytes at a time: the count costs little beside a copy.
    const std::size_t n = bytes.size();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    std::size_t growth = 0;
    for (std::size_t start = 0; start + 1 < n; start += kBlock) {
        const std::size_t end = std::min(n - 1, start + kBlock);
        int block = 0;  // each byte adds -1, 0 or 1
        for (std::size_t i = start; i < end; ++i) {
            const int cr = in[i] == '\r';
            block += cr + (in[i] == '\n') - 2 * (cr & (in[i + 1] == '\n'));
        }
        growth += static_cast<std::size_t>(static_cast<std::ptrdiff_t>(block));
    }
    if (n > 0) growth += in[n - 1] == '\r' || in[n - 1] == '\n';
    // A file written with CR LF breaks, as every saved one is, is its own text already.
    if (growth == 0) return bytes;

    std::string text(n + growth, '\0');
    char* out = text.data();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            *out++ = c;
            continue;
        }
        *out++ = '\r';
        *out++ = '\n';
        if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n') ++i;
    }
    return text;
}

}  // namespace platform
