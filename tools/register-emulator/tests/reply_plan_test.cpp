#include "reply_plan.h"

#include <gtest/gtest.h>

#include "flood_bytes.h"

namespace veresk_emu {
namespace {

using namespace std::chrono_literals;

struct PlanCase {
  const char* name;
  Faults faults;
  Duration byte_time;
  unsigned long transmission;
  std::vector<TimedWrite> writes;
  Duration done;
  std::size_t flood = 0;
  bool hang_up = false;
};

Faults with(auto change) {
  Faults faults;
  change(faults);
  return faults;
}

class ReplyPlanTable : public testing::TestWithParam<PlanCase> {};

TEST_P(ReplyPlanTable, Plans) {
  const PlanCase& c = GetParam();
  const ReplyPlan plan = plan_reply(c.faults, c.transmission, c.byte_time);
  EXPECT_EQ(plan.writes, c.writes);
  EXPECT_EQ(plan.done, c.done);
  EXPECT_EQ(plan.flood, c.flood);
  EXPECT_EQ(plan.hang_up, c.hang_up);
}

const Faults none;
const auto reply_at_2 = with([](Faults& f) { f.reply_at = {{2, 0x15}, {5, 0x00}}; });
const auto silent_from_3 = with([](Faults& f) { f.silent_from = 3; });
const auto split_20 = with([](Faults& f) {
  f.split = 20ms;
  f.split_byte = 0x55;
});
const auto delay_50 = with([](Faults& f) { f.delay = 50ms; });
const auto flood_at_4 = with([](Faults& f) { f.flood = Faults::Flood{1000, 4}; });
const auto hang_up_at_3 = with([](Faults& f) { f.hangup_after = 3; });
const auto silent_hang_up = with([](Faults& f) {
  f.silent_from = 1;
  f.hangup_after = 3;
  f.delay = 10ms;
});
const auto everything = with([](Faults& f) {
  f.reply_at = {{6, 0x3F}};
  f.split = 5ms;
  f.delay = 10ms;
  f.flood = Faults::Flood{7, 6};
  f.hangup_after = 6;
});

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyPlanTable,
    testing::Values(
        PlanCase{"Default", none, 0ns, 1, {{0ns, 0x6F, true}}, 0ns},
        PlanCase{"ReplyAtHitsItsTransmission", reply_at_2, 0ns, 2, {{0ns, 0x15, true}}, 0ns},
        PlanCase{"ReplyAtCanSendZero", reply_at_2, 0ns, 5, {{0ns, 0x00, true}}, 0ns},
        PlanCase{"ReplyAtLeavesOthers", reply_at_2, 0ns, 3, {{0ns, 0x6F, true}}, 0ns},
        PlanCase{"BeforeSilence", silent_from_3, 0ns, 2, {{0ns, 0x6F, true}}, 0ns},
        PlanCase{"SilentFrom", silent_from_3, 0ns, 3, {}, 0ns},
        PlanCase{"StillSilent", silent_from_3, 0ns, 400, {}, 0ns},
        PlanCase{"Split", split_20, 0ns, 1, {{0ns, 0x6F, true}, {20ms, 0x55, false}}, 20ms},
        PlanCase{"Delay", delay_50, 0ns, 1, {{50ms, 0x6F, true}}, 50ms},
        // At 4800 baud the reply itself takes a byte time to get through.
        PlanCase{"Wire", none, 2083333ns, 1, {{2083333ns, 0x6F, true}}, 2083333ns},
        PlanCase{"WireAndDelayAdd", delay_50, 1ms, 1, {{51ms, 0x6F, true}}, 51ms},
        PlanCase{"FloodAfterItsTransmission", flood_at_4, 0ns, 4, {{0ns, 0x6F, true}}, 0ns, 1000},
        PlanCase{"NoFloodElsewhere", flood_at_4, 0ns, 3, {{0ns, 0x6F, true}}, 0ns, 0},
        PlanCase{"HangUp", hang_up_at_3, 0ns, 3, {{0ns, 0x6F, true}}, 0ns, 0, true},
        PlanCase{"NoHangUpBefore", hang_up_at_3, 0ns, 2, {{0ns, 0x6F, true}}, 0ns, 0, false},
        PlanCase{"HangUpWhenSilentToo", silent_hang_up, 0ns, 3, {}, 10ms, 0, true},
        PlanCase{"AllOnOne", everything, 0ns, 6, {{10ms, 0x3F, true}, {15ms, 0x6F, false}}, 15ms, 7, true}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

TEST(ByteTime, IsTenBitTimes) {
  EXPECT_EQ(byte_time_for(4800), 2083333ns);
  EXPECT_EQ(byte_time_for(9600), 1041666ns);
  EXPECT_EQ(byte_time_for(50), 200ms);
  // A line is 26 bytes in and 3 replies out: 16.55 lines a second at 4800.
  const double line_seconds = std::chrono::duration<double>(byte_time_for(4800) * 29).count();
  EXPECT_NEAR(1.0 / line_seconds, 16.55, 0.01);
}

TEST(FloodBytes, NeverAcknowledgesAndIsNotConstant) {
  FloodBytes flood;
  std::vector<unsigned char> bytes(1 << 16);
  flood.fill(bytes);
  std::array<int, 256> seen{};
  for (const unsigned char byte : bytes) ++seen[byte];
  EXPECT_EQ(seen[acknowledgement], 0);
  int distinct = 0;
  for (const int count : seen) distinct += count > 0;
  EXPECT_EQ(distinct, 255);
}

TEST(FloodBytes, SameOnEveryRun) {
  FloodBytes first;
  FloodBytes second;
  std::vector<unsigned char> a(100);
  std::vector<unsigned char> b(100);
  first.fill(a);
  second.fill(b);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace veresk_emu
