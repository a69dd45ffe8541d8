#pragma once

#include <cstdint>
#include <span>

namespace veresk_emu {

// Garbage for --flood: pseudo-random, the same on every run, and never the
// acknowledgement 6f, so that a program can't take garbage for a reply by
// luck and a test knows what it must not accept.
class FloodBytes {
 public:
  unsigned char next();
  void fill(std::span<unsigned char> out);

 private:
  std::uint32_t state_ = 0x2545F491u;
};

}  // namespace veresk_emu
