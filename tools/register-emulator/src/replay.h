#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "reply_plan.h"

namespace veresk_emu {

// A register's replies read back from a byte log (--log of the tap or of
// veresk-emu). The program's bytes ("rx") go through the register's own
// decoder, so transmissions are counted from 1 as a register counts them;
// the bytes sent back ("tx") after a transmission, up to the next one, are
// its reply, each timed from the read that completed it.
struct ReplayScript {
  std::map<unsigned long, std::vector<TimedWrite>> replies;
  unsigned long transmissions = 0;  // in the log
  std::size_t unplayed = 0;         // bytes sent before any transmission
};

// Throws std::runtime_error naming the file and line of what is not a log line,
// or of a time that goes back or is out of range.
ReplayScript parse_replay(std::string_view text, const std::string& name);

// The same from a file: a plain file of at most max_replay_size bytes, opened
// without following a last link or waiting on a FIFO.
inline constexpr std::size_t max_replay_size = std::size_t{64} << 20;
ReplayScript load_replay(const std::string& path);

// What the register does after transmission `number`: as in the log, or
// nothing at all beyond it.
ReplyPlan replay_plan(const ReplayScript& script, unsigned long number);

}  // namespace veresk_emu
