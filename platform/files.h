// Whole-file reading and writing, with the sharing the receipt files need.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Reads the whole file in one piece. Others may read it meanwhile, no one may write it.
// Raises Exception "Cannot open file <path>" when it cannot be opened (missing, a
// folder, access denied, held for writing) and "Stream read error" when reading fails.
std::string ReadWholeFile(const std::filesystem::path& path);

// Creates the file or empties it, held so that no one else may open it, and writes all
// bytes in one write. Raises "Cannot create file <path>" when it cannot be created or
// emptied (the file is left untouched) and "Stream write error" when the write stops
// short or the data cannot be committed.
void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes);

// A path as CP1251 text, for messages.
std::string PathText(const std::filesystem::path& path);

}  // namespace platform
