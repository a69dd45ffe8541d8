// Texts of every shape up to the memo's capacity, loaded through the open dialog, each
// in a process of its own, against ordinary receipt lines of the same size.
#pragma once

#include <filesystem>
#include <string>

namespace bench {

class RealWindow;

// 6. The measure: every shape at the capacity and at 1 MiB, a few rounds.
int MeasureShapes(const std::filesystem::path& folder);

// One load in this process (the child side): prints "SHAPE ..." on stderr.
int LoadOneShape(RealWindow& window, const std::string& file);

}  // namespace bench
