// Rewriting a file in place so that a kill at any moment costs neither text: the old
// text is first copied to the user's own folder, where it stays until the new text is on
// the disk. A copy that a kill left is put back at the next start, load or save.
#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

enum class InPlace {
    Done,
    Refused,  // no safe copy of the old text can be had (the file unreadable to us, no
              // folder of our own); the file is untouched
    Failed    // the copy or the new text could not be written; the old text is back,
              // or comes back at the next load or save
};

// `file` is the old file, open for writing and locked, as `name` in `folder`.
InPlace RewriteInPlace(int folder, const std::string& name, int file, std::string_view bytes);

// Puts back the old text of every in-place save of this user that ended midway.
void FinishInterruptedSaves();

}  // namespace platform::posix
