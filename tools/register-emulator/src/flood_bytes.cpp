#include "flood_bytes.h"

#include "reply_plan.h"

namespace veresk_emu {

unsigned char FloodBytes::next() {
  for (;;) {
    // xorshift32
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    const auto byte = static_cast<unsigned char>(state_ >> 24);
    if (byte != acknowledgement) return byte;
  }
}

void FloodBytes::fill(std::span<unsigned char> out) {
  for (unsigned char& byte : out) byte = next();
}

}  // namespace veresk_emu
