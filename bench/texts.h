// The texts the benchmarks load, the same on Linux and in the Windows build.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// Receipt-like lines as the memo holds them (CP1251, at most 24 characters, now and then
// a "!" line or an empty one), the same for every run of the same count.
std::vector<std::string> ReceiptLines(int count);
std::string JoinLines(const std::vector<std::string>& lines);  // each followed by CR LF

// The bytes of a receipt file of a shape ("receipt", "noblank" without a blank or break,
// "breaks" bare line feeds only, "long" lines of 10,000 characters) whose text in the
// memo, with CR LF breaks, has `size` bytes.
std::string ShapeFileBytes(const std::string& shape, std::size_t size);

}  // namespace bench
