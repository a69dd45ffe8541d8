#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "fd_io.h"

namespace veresk_emu {

inline constexpr unsigned char acknowledgement = 0x6F;  // "o"

// Faults to inject. Transmissions are counted from 1 over the whole run; a
// line command, a font selector and a frame count one each.
struct Faults {
  std::map<unsigned long, unsigned char> reply_at;  // transmission -> reply byte
  std::optional<unsigned long> silent_from;
  std::optional<std::chrono::milliseconds> split;
  unsigned char split_byte = acknowledgement;
  std::chrono::milliseconds delay{0};
  struct Flood {
    std::size_t bytes = 0;
    unsigned long after = 0;  // 0: at start
  };
  std::optional<Flood> flood;
  std::optional<unsigned long> hangup_after;
};

struct TimedWrite {
  Duration after{};  // from the moment the transmission's last byte arrived
  unsigned char byte = 0;
  bool reply = false;  // false: the extra byte of a split reply

  bool operator==(const TimedWrite&) const = default;
};

// What the register does once a transmission is complete.
struct ReplyPlan {
  std::vector<TimedWrite> writes;  // in time order
  Duration done{};                 // when the writes are over (or would be)
  std::size_t flood = 0;           // garbage bytes to write at `done`
  bool hang_up = false;            // close the device at `done`, after the flood starts
};

// byte_time is the wire's time for one byte (zero without --wire): the reply
// takes that long to reach the other end.
ReplyPlan plan_reply(const Faults& faults, unsigned long transmission, Duration byte_time);

// Ten bit times: start, eight data bits, stop.
Duration byte_time_for(unsigned baud);

}  // namespace veresk_emu
