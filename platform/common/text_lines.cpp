#include "platform/text_lines.h"

namespace platform {

std::string TextFromFileBytes(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    // Room for exactly the text: each lone CR or LF grows by one byte.
    std::size_t lone_breaks = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))) ++lone_breaks;
        else if (bytes[i] == '\r') ++i;
    }
    std::string text;
    text.reserve(bytes.size() + lone_breaks);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\r' || c == '\n') {
            text += "\r\n";
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            text.push_back(c);
        }
    }
    return text;
}

}  // namespace platform
