// Whole-file reading and writing, with the sharing the receipt files need.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

namespace platform {

// The most text the memo holds, in bytes with line breaks as CR LF.
inline constexpr std::size_t kMemoCapacity = 16 * 1024 * 1024;

// Reads the file from its start in one piece, no further than `most` bytes and no
// further than the size it had when it was opened (a file that grows meanwhile is read
// as it was; a kernel file that claims no size is read as far as `most`). Others may
// read it meanwhile, no one may write it. Only regular files are read. Raises Exception "Cannot
// open file <path>" when it cannot be opened (missing, a folder, a pipe, a device,
// access denied, held for writing) and "Stream read error" when reading fails or the
// memory for it cannot be had.
std::string ReadWholeFile(const std::filesystem::path& path,
                          std::size_t most = std::numeric_limits<std::size_t>::max());

// A receipt file as the memo's text (TextFromFileBytes), read no further than the memo's
// capacity and one byte more. Raises "Text exceeds memo capacity" when the text does not
// fit or the memory for it cannot be had; otherwise as ReadWholeFile.
std::string ReadTextFile(const std::filesystem::path& path);

// Replaces the file's content with `bytes`, or creates the file: the new content goes
// to a scratch file beside it, is flushed to the disk, and replaces the old file in one
// step, with the old file's owner, group, mode, access lists and other extended
// attributes. A symbolic link stays a link and its target gets the new content; a link
// in a sticky folder that everyone may write is followed only when it is ours or the
// folder owner's, and the name must still lead to the same file just before the
// replacement. Other hard links to the old file keep the old content. Where no scratch
// file can be made beside an existing file (a folder we may not write), or the new file
// could not be given all that the old one has (another user's file, a group not ours),
// the file is rewritten in place, its old text first copied to the user's own folder
// (${XDG_STATE_HOME:-~/.local/state}/veresk-print/saves) until the new text is on the
// disk; a copy that a kill left is put back at the next start, load or save. Where no
// such copy can be had (no folder of our own, a file we may write but not read) the
// save is refused. A full disk, no file left to make or an I/O error fails the save. Raises "Cannot create file <path>" when the file cannot
// be created or replaced (a folder, a pipe, a device or a socket, missing folder,
// write-protected file or folder, file held open by another program, a link not to be
// followed) and "Stream write error <path>" when the content cannot be written or
// committed. On every failure the old content stays.
void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes);

// A path as CP1251 text, for messages.
std::string PathText(const std::filesystem::path& path);

}  // namespace platform
