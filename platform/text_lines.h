// Line breaks of receipt text files.
#pragma once

#include <string>

namespace platform {

// A file's bytes as the memo's text: CR LF, a lone CR and a lone LF each become CR LF;
// a NUL byte ends the text; every other byte is kept.
std::string TextFromFileBytes(std::string bytes);

}  // namespace platform
