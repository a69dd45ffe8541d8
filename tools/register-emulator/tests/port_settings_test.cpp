#include "port_settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "pty_port.h"

namespace veresk_emu {
namespace {

using Differences = std::vector<std::string>;

termios as_the_program_sets_it() {
  termios settings{};
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  cfsetspeed(&settings, B4800);
  return settings;
}

TEST(PortSettings, RawAt4800IsRight) {
  EXPECT_EQ(settings_differences(as_the_program_sets_it(), 4800), Differences{});
}

struct Broken {
  const char* name;
  std::function<void(termios&)> change;
  Differences expected;
};

class BrokenSettings : public testing::TestWithParam<Broken> {};

TEST_P(BrokenSettings, AreNamed) {
  termios settings = as_the_program_sets_it();
  GetParam().change(settings);
  EXPECT_EQ(settings_differences(settings, 4800), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenSettings,
    testing::Values(
        Broken{"Speed", [](termios& t) { cfsetspeed(&t, B9600); }, {"9600 baud"}},
        Broken{"SevenBits",
               [](termios& t) {
                 t.c_cflag = (t.c_cflag & ~CSIZE) | CS7;
               },
               {"7 data bits"}},
        Broken{"EvenParity", [](termios& t) { t.c_cflag |= PARENB; }, {"even parity"}},
        Broken{"OddParity", [](termios& t) { t.c_cflag |= PARENB | PARODD; }, {"odd parity"}},
        Broken{"TwoStopBits", [](termios& t) { t.c_cflag |= CSTOPB; }, {"2 stop bits"}},
        Broken{"NoReceiver", [](termios& t) { t.c_cflag &= ~CREAD; }, {"receiver off (no CREAD)"}},
        Broken{"HardwareFlow", [](termios& t) { t.c_cflag |= CRTSCTS; }, {"RTS/CTS flow control"}},
        Broken{"SoftwareFlow", [](termios& t) { t.c_iflag |= IXON | IXOFF | IXANY; }, {"IXON", "IXOFF", "IXANY"}},
        Broken{"CarriageReturns", [](termios& t) { t.c_iflag |= ICRNL; }, {"ICRNL"}},
        Broken{"OutputProcessing", [](termios& t) { t.c_oflag |= OPOST; }, {"OPOST"}},
        Broken{"Cooked",
               [](termios& t) { t.c_lflag |= ICANON | ECHO | ISIG; },
               {"ICANON", "ECHO", "ISIG"}}),
    [](const testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

TEST(PortSettings, RateWithoutConstantIsNotChecked) {
  EXPECT_EQ(settings_differences(as_the_program_sets_it(), 5000), Differences{});
}

TEST(PortSettings, ExpectedIsDescribed) {
  EXPECT_EQ(expected_settings(4800), "4800 8N1 raw");
}

// On a real pty: the kernel's own defaults are cooked, and the emulator's
// device comes up raw at 9600, so only the rate is left for the program.
TEST(PortSettings, OnARealPty) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios settings{};
  ASSERT_EQ(tcgetattr(slave, &settings), 0);
  const Differences cooked = settings_differences(settings, 4800);
  for (const char* flag : {"ICANON", "ECHO", "ICRNL", "OPOST"}) {
    EXPECT_NE(std::find(cooked.begin(), cooked.end(), flag), cooked.end()) << flag;
  }
  ::close(slave);
  ::close(master);

  const Pty pty;
  ASSERT_EQ(tcgetattr(pty.slave(), &settings), 0);
  EXPECT_EQ(settings_differences(settings, 4800), Differences{"9600 baud"});
  EXPECT_TRUE(settings.c_cflag & CLOCAL);
  EXPECT_FALSE(settings.c_iflag & (IXON | IXOFF | IXANY));
}

}  // namespace
}  // namespace veresk_emu
