#include "reply_plan.h"

namespace veresk_emu {

ReplyPlan plan_reply(const Faults& faults, unsigned long transmission, Duration byte_time) {
  ReplyPlan plan;
  const Duration reply_time = byte_time + faults.delay;
  plan.done = reply_time;

  const bool silent = faults.silent_from && transmission >= *faults.silent_from;
  if (!silent) {
    unsigned char reply = acknowledgement;
    if (auto it = faults.reply_at.find(transmission); it != faults.reply_at.end()) reply = it->second;
    plan.writes.push_back({reply_time, reply, true});
    if (faults.split) {
      plan.done = reply_time + *faults.split;
      plan.writes.push_back({plan.done, faults.split_byte, false});
    }
  }
  if (faults.flood && faults.flood->after == transmission) plan.flood = faults.flood->bytes;
  plan.hang_up = faults.hangup_after && *faults.hangup_after == transmission;
  return plan;
}

Duration byte_time_for(unsigned baud) {
  return Duration{std::chrono::seconds{10}} / baud;
}

}  // namespace veresk_emu
