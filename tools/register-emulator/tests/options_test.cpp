#include "options.h"

#include <gtest/gtest.h>

namespace veresk_emu {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

Options parsed_ok(const Args& args) {
  const ParsedOptions parsed = parse_options(args);
  EXPECT_EQ(parsed.action, ParsedOptions::Action::run) << parsed.error;
  return parsed.options;
}

TEST(Options, Defaults) {
  const Options options = parsed_ok({});
  EXPECT_EQ(options.port, 1u);
  EXPECT_EQ(options.baud, 4800u);
  EXPECT_FALSE(options.wire);
  EXPECT_FALSE(options.strict);
  EXPECT_TRUE(options.log_path.empty());
  EXPECT_TRUE(options.capture_path.empty());
  EXPECT_TRUE(options.faults.reply_at.empty());
  EXPECT_FALSE(options.faults.silent_from);
  EXPECT_FALSE(options.faults.split);
  EXPECT_EQ(options.faults.split_byte, 0x6F);
  EXPECT_EQ(options.faults.delay, 0ms);
  EXPECT_FALSE(options.faults.flood);
  EXPECT_FALSE(options.faults.hangup_after);
  EXPECT_FALSE(options.return_after);
}

TEST(Options, EveryOptionInBothForms) {
  const Args separate = {"--port", "3", "--log", "-", "--capture", "cap.bin", "--reply-at", "2=15",
                         "--reply-at", "7=0x00", "--silent-from", "9", "--split", "20", "--split-byte",
                         "AA", "--delay", "5", "--wire", "--baud", "9600", "--flood", "100@4",
                         "--hangup-after", "6", "--return-after", "250", "--strict"};
  const Args joined = {"--port=3", "--log=-", "--capture=cap.bin", "--reply-at=2=15", "--reply-at=7=0x00",
                       "--silent-from=9", "--split=20", "--split-byte=AA", "--delay=5", "--wire",
                       "--baud=9600", "--flood=100@4", "--hangup-after=6", "--return-after=250", "--strict"};
  for (const Args& args : {separate, joined}) {
    const Options options = parsed_ok(args);
    EXPECT_EQ(options.port, 3u);
    EXPECT_EQ(options.log_path, "-");
    EXPECT_EQ(options.capture_path, "cap.bin");
    EXPECT_EQ(options.faults.reply_at, (std::map<unsigned long, unsigned char>{{2, 0x15}, {7, 0x00}}));
    EXPECT_EQ(options.faults.silent_from, 9u);
    EXPECT_EQ(options.faults.split, 20ms);
    EXPECT_EQ(options.faults.split_byte, 0xAA);
    EXPECT_EQ(options.faults.delay, 5ms);
    EXPECT_TRUE(options.wire);
    EXPECT_TRUE(options.strict);
    EXPECT_EQ(options.baud, 9600u);
    ASSERT_TRUE(options.faults.flood);
    EXPECT_EQ(options.faults.flood->bytes, 100u);
    EXPECT_EQ(options.faults.flood->after, 4u);
    EXPECT_EQ(options.faults.hangup_after, 6u);
    EXPECT_EQ(options.return_after, 250ms);
  }
}

TEST(Options, FloodWithoutTransmissionIsAtOnce) {
  for (const Args& args : {Args{"--flood", "10"}, Args{"--flood", "10@0"}}) {
    const Options options = parsed_ok(args);
    ASSERT_TRUE(options.faults.flood);
    EXPECT_EQ(options.faults.flood->bytes, 10u);
    EXPECT_EQ(options.faults.flood->after, 0u);
  }
}

TEST(Options, Help) {
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"--port", "2", "--help"}}) {
    EXPECT_EQ(parse_options(args).action, ParsedOptions::Action::help);
  }
  EXPECT_NE(usage().find("--reply-at N=HH"), std::string::npos);
}

struct Refused {
  Args args;
  std::string says;  // a piece of the message that tells what is wrong
};

class RefusedOptions : public testing::TestWithParam<Refused> {};

TEST_P(RefusedOptions, WithAClearMessage) {
  const ParsedOptions parsed = parse_options(GetParam().args);
  EXPECT_EQ(parsed.action, ParsedOptions::Action::fail);
  EXPECT_NE(parsed.error.find(GetParam().says), std::string::npos) << parsed.error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedOptions,
    testing::Values(
        Refused{{"--bogus"}, "unknown option \"--bogus\""},
        Refused{{"-x"}, "unknown option \"-x\""},
        Refused{{"COM1"}, "unexpected argument \"COM1\""},
        Refused{{"--port"}, "--port needs a value"},
        Refused{{"--port", "0"}, "not a port number from 1 to 255"},
        Refused{{"--port", "256"}, "not a port number"},
        Refused{{"--port", "-1"}, "not a port number"},
        Refused{{"--port", "1x"}, "not a port number"},
        Refused{{"--port", "1", "--port", "2"}, "--port is given twice"},
        Refused{{"--wire=yes"}, "--wire takes no value"},
        Refused{{"--reply-at", "3"}, "is not N=HH"},
        Refused{{"--reply-at", "0=6f"}, "is not N=HH"},
        Refused{{"--reply-at", "3=6g"}, "is not N=HH"},
        Refused{{"--reply-at", "3=100"}, "is not N=HH"},
        Refused{{"--reply-at", "=15"}, "is not N=HH"},
        Refused{{"--reply-at", "3=15", "--reply-at", "3=16"}, "transmission 3 is given twice"},
        Refused{{"--silent-from", "0"}, "not a transmission number"},
        Refused{{"--silent-from", "x"}, "not a transmission number"},
        Refused{{"--split", "-5"}, "not a time in ms"},
        Refused{{"--delay", "99999999"}, "not a time in ms"},
        Refused{{"--split-byte", "1ff", "--split", "1"}, "not a hex byte"},
        Refused{{"--split-byte", "55"}, "--split-byte needs --split"},
        Refused{{"--allow-early"}, "--allow-early needs --strict"},
        Refused{{"--baud", "10"}, "not a baud rate"},
        Refused{{"--flood", "0"}, "not a byte count"},
        Refused{{"--flood", "10@"}, "not a transmission number"},
        Refused{{"--flood", "@3"}, "not a byte count"},
        Refused{{"--hangup-after", "0"}, "not a transmission number"},
        Refused{{"--return-after", "100"}, "--return-after needs --hangup-after"},
        Refused{{"--log="}, "--log needs a file name"},
        Refused{{"--capture="}, "--capture needs a file name"},
        Refused{{"--tap="}, "--tap needs the register's device"},
        Refused{{"--replay="}, "--replay needs a log file"},
        Refused{{"--tap", "/dev/ttyUSB0", "--reply-at", "3=15"}, "--reply-at does not go with --tap"},
        Refused{{"--wire", "--tap", "/dev/ttyUSB0"}, "--wire does not go with --tap"},
        Refused{{"--replay", "x.log", "--silent-from", "2"}, "--silent-from does not go with --replay"},
        Refused{{"--replay", "x.log", "--tap", "/dev/ttyUSB0"}, "does not go with"}));

}  // namespace
}  // namespace veresk_emu
