#include "platform/text_lines.h"

namespace platform {

std::string TextFromFileBytes(std::string bytes) {
    if (const auto nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
    // Each lone CR or LF grows by one byte; a CR LF stays as it is. Counted without a
    // branch, so that the count costs little beside a copy.
    const std::size_t n = bytes.size();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t growth = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::size_t cr = in[i] == '\r';
        growth += cr + (in[i] == '\n') - 2 * (cr & (in[i + 1] == '\n'));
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
