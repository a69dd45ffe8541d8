#include "register_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veresk_emu {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

Bytes padded(std::string_view text) {
  Bytes frame = bytes(text);
  frame.resize(frame_size, 0x20);
  return frame;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What an event stream says, in one readable line per event.
std::vector<std::string> describe(const std::vector<Event>& events) {
  static const char* stages[] = {"line command", "font selector", "frame"};
  std::vector<std::string> text;
  for (const Event& event : events) {
    if (event.kind == Event::Kind::unexpected) {
      text.push_back("unexpected " + std::to_string(event.byte));
    } else {
      std::string line = std::to_string(event.number) + " " + stages[static_cast<int>(event.stage)];
      if (event.line) line += " [" + format_line(*event.line) + "]";
      text.push_back(line);
    }
  }
  return text;
}

struct Exchange {
  const char* name;
  std::vector<Bytes> pieces;  // fed one after another
  std::vector<std::string> expected;
};

class ProtocolExchange : public testing::TestWithParam<Exchange> {};

TEST_P(ProtocolExchange, GivesEvents) {
  RegisterProtocol protocol;
  std::vector<Event> events;
  for (const Bytes& piece : GetParam().pieces) {
    const auto more = protocol.feed(piece);
    events.insert(events.end(), more.begin(), more.end());
  }
  EXPECT_EQ(describe(events), GetParam().expected);
}

const Bytes sample = padded(" 1              =1200.00");

INSTANTIATE_TEST_SUITE_P(
    Table, ProtocolExchange,
    testing::Values(
        Exchange{"NormalLine",
                 {{0x99}, {0x20}, sample},
                 {"1 line command", "2 font selector", "3 frame [ | 1              =1200.00]"}},
        Exchange{"MarkedLine",
                 {{0x99}, {0x21}, padded("\x08\x12\x0E\x03\x0E")},
                 {"1 line command", "2 font selector", "3 frame [!|ИТОГО]"}},
        Exchange{"EmptyLine",
                 {{0x99}, {0x2A}, padded("")},
                 {"1 line command", "2 font selector", "3 frame [ |]"}},
        Exchange{"AllAtOnce",
                 {concat({{0x99, 0x20}, sample})},
                 {"1 line command", "2 font selector", "3 frame [ | 1              =1200.00]"}},
        Exchange{"FrameInPieces",
                 {{0x99}, {0x20}, Bytes(sample.begin(), sample.begin() + 1),
                  Bytes(sample.begin() + 1, sample.begin() + 6), Bytes(sample.begin() + 6, sample.end())},
                 {"1 line command", "2 font selector", "3 frame [ | 1              =1200.00]"}},
        Exchange{"IncompleteFrameGivesNoLine",
                 {{0x99}, {0x20}, Bytes(frame_size - 1, 0x41)},
                 {"1 line command", "2 font selector"}},
        Exchange{"UnexpectedBeforeLineCommand",
                 {{0x41, 0x6F}, {0x99, 0x20}, sample},
                 {"unexpected 65", "unexpected 111", "1 line command", "2 font selector",
                  "3 frame [ | 1              =1200.00]"}},
        // Inside a line every byte is data, the line command's own included.
        Exchange{"LineCommandByteAsFontAndData",
                 {{0x99, 0x99}, padded("\x99\x99")},
                 {"1 line command", "2 font selector", "3 frame [ |™™]"}},
        Exchange{"TwoLinesCountOn",
                 {concat({{0x99, 0x20}, sample, {0x99, 0x2A}, padded("")})},
                 {"1 line command", "2 font selector", "3 frame [ | 1              =1200.00]",
                  "4 line command", "5 font selector", "6 frame [ |]"}}),
    [](const testing::TestParamInfo<Exchange>& info) { return std::string(info.param.name); });

TEST(Protocol, CountsWhatItSaw) {
  RegisterProtocol protocol;
  protocol.feed(concat({{0x41}, {0x99, 0x20}, sample, {0x42, 0x43}, {0x99}}));
  EXPECT_EQ(protocol.lines(), 1u);
  EXPECT_EQ(protocol.transmissions(), 4u);
  EXPECT_EQ(protocol.unexpected(), 3u);
  EXPECT_EQ(protocol.expecting(), Stage::font_selector);
}

TEST(Protocol, RestartDropsAHalfLineButKeepsCounting) {
  RegisterProtocol protocol;
  protocol.feed(concat({{0x99, 0x20}, Bytes(10, 0x41)}));
  protocol.restart();
  EXPECT_EQ(protocol.expecting(), Stage::line_command);
  // The rest of the old frame is now out of place; a new line goes through whole.
  const auto events = protocol.feed(concat({{0x41}, {0x99, 0x20}, sample}));
  EXPECT_EQ(describe(events), (std::vector<std::string>{"unexpected 65", "3 line command", "4 font selector",
                                                        "5 frame [ | 1              =1200.00]"}));
}

TEST(Protocol, KeepsFontAndFrameOfTheLine) {
  RegisterProtocol protocol;
  const auto events = protocol.feed(concat({{0x99, 0xD7}, padded("\x17\x05\x0A")}));
  ASSERT_EQ(events.size(), 3u);
  ASSERT_TRUE(events[2].line);
  EXPECT_EQ(events[2].line->font, 0xD7);
  EXPECT_FALSE(events[2].line->marked());
  const Bytes frame(events[2].line->frame.begin(), events[2].line->frame.end());
  EXPECT_EQ(frame, padded("\x17\x05\x0A"));
}

TEST(FormatLine, TrimsOnlyTrailingFillSpaces) {
  struct Case {
    unsigned char font;
    Bytes frame;
    std::string expected;
  };
  const Case cases[] = {
      {0x20, padded("  left"), " |  left"},
      {0x20, padded("a  b"), " |a  b"},
      {0x20, Bytes(frame_size, 0x20), " |"},
      // A no-break space is printed, not fill.
      {0x20, padded("x\xA0"), " |x\u00A0"},
      {0x21, padded("!"), "!|!"},
      {0x2A, Bytes(frame_size, 0x41), " |AAAAAAAAAAAAAAAAAAAAAAAA"},
  };
  for (const Case& c : cases) {
    Line line;
    line.font = c.font;
    std::copy(c.frame.begin(), c.frame.end(), line.frame.begin());
    EXPECT_EQ(format_line(line), c.expected);
  }
}

}  // namespace
}  // namespace veresk_emu
