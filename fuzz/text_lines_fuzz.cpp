// A receipt file's bytes read as the memo's text (platform::TextFromFileBytes), and the
// text saved and read again through the real file functions.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/files.h"
#include "platform/text_lines.h"

namespace {

std::filesystem::path scratch_dir;
std::filesystem::path scratch_file;

void RemoveScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_dir, ignored);
}

bool IsBreak(char c) { return c == '\r' || c == '\n'; }

// The input's lines: split at CR LF, a lone CR and a lone LF, each one break.
std::vector<std::string_view> InputLines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!IsBreak(bytes[i])) continue;
        lines.push_back(bytes.substr(start, i - start));
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    lines.push_back(bytes.substr(start));
    return lines;
}

// The text's lines: split at CR LF only.
std::vector<std::string_view> TextLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find("\r\n", start)) != std::string_view::npos; start = at + 2) {
        lines.push_back(text.substr(start, at - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Breaks in the input: every LF, and every CR not followed by LF.
std::size_t InputBreaks(std::string_view bytes) {
    std::size_t breaks = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))) ++breaks;
    }
    return breaks;
}

std::size_t TextBreaks(std::string_view text) {
    std::size_t breaks = 0;
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string_view::npos; at += 2) ++breaks;
    return breaks;
}

std::string WithoutBreaks(std::string_view bytes) {
    std::string kept;
    for (char c : bytes) {
        if (!IsBreak(c)) kept.push_back(c);
    }
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "veresk-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    scratch_dir = pattern;
    scratch_file = scratch_dir / "receipt.txt";
    std::atexit(RemoveScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view before_nul = bytes.substr(0, bytes.find('\0'));

    const std::string text = platform::TextFromFileBytes(std::string(bytes));

    // A NUL ends the text: none is left in it.
    FUZZ_CHECK(text.find('\0') == std::string::npos);
    // Every break is CR LF: no lone CR, no lone LF.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '\n');
        if (text[i] == '\n') FUZZ_CHECK(i > 0 && text[i - 1] == '\r');
    }
    // Every other byte is the input's, in order, up to its first NUL.
    FUZZ_CHECK(WithoutBreaks(text) == WithoutBreaks(before_nul));
    // As many lines as the input has, each with the input's bytes: CR LF counts once.
    FUZZ_CHECK(TextBreaks(text) == InputBreaks(before_nul));
    FUZZ_CHECK(TextLines(text) == InputLines(before_nul));

    // The text is its own file form: reading it again changes nothing.
    FUZZ_CHECK(platform::TextFromFileBytes(text) == text);

    // Saved ("Сохранить" writes the memo's text byte for byte) and opened again.
    platform::WriteWholeFile(scratch_file, text);
    const std::string saved = platform::ReadWholeFile(scratch_file);
    FUZZ_CHECK(saved == text);
    FUZZ_CHECK(platform::TextFromFileBytes(saved) == text);
    return 0;
}
