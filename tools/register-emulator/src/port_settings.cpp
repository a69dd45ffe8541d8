#include "port_settings.h"
#include "words.h"

#include <array>
#include <optional>
#include <utility>

namespace veresk_emu {
namespace {

constexpr std::array<std::pair<speed_t, unsigned>, 31> speeds = {{
    {B0, 0},           {B50, 50},           {B75, 75},           {B110, 110},
    {B134, 134},       {B150, 150},         {B200, 200},         {B300, 300},
    {B600, 600},       {B1200, 1200},       {B1800, 1800},       {B2400, 2400},
    {B4800, 4800},     {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
    {B57600, 57600},   {B115200, 115200},   {B230400, 230400},   {B460800, 460800},
    {B500000, 500000}, {B576000, 576000},   {B921600, 921600},   {B1000000, 1000000},
    {B1152000, 1152000}, {B1500000, 1500000}, {B2000000, 2000000}, {B2500000, 2500000},
    {B3000000, 3000000}, {B3500000, 3500000}, {B4000000, 4000000},
}};

bool has_constant(unsigned baud) {
  for (const auto& entry : speeds) {
    if (entry.second == baud) return true;
  }
  return false;
}

std::string rate_text(speed_t speed) {
  const auto rate = baud_rate(speed);
  return rate ? fill("{1} baud", {std::to_string(*rate)}) : tr("an unknown baud rate");
}

struct Flag {
  tcflag_t termios::*field;
  tcflag_t bit;
  const char* name;
};

// Each of these changes or holds back bytes on their way, or stops the line.
constexpr Flag unwanted_flags[] = {
    {&termios::c_cflag, CRTSCTS, to_translate("RTS/CTS flow control")},
    {&termios::c_iflag, IXON, "IXON"},
    {&termios::c_iflag, IXOFF, "IXOFF"},
    {&termios::c_iflag, IXANY, "IXANY"},
    {&termios::c_iflag, ICRNL, "ICRNL"},
    {&termios::c_iflag, INLCR, "INLCR"},
    {&termios::c_iflag, IGNCR, "IGNCR"},
    {&termios::c_iflag, ISTRIP, "ISTRIP"},
    {&termios::c_iflag, PARMRK, "PARMRK"},
    {&termios::c_oflag, OPOST, "OPOST"},
    {&termios::c_lflag, ICANON, "ICANON"},
    {&termios::c_lflag, ECHO, "ECHO"},
    {&termios::c_lflag, ISIG, "ISIG"},
    {&termios::c_lflag, IEXTEN, "IEXTEN"},
};

}  // namespace

std::optional<unsigned> baud_rate(speed_t speed) {
  for (const auto& [constant, rate] : speeds) {
    if (constant == speed) return rate;
  }
  return std::nullopt;
}

std::vector<std::string> settings_differences(const termios& settings, unsigned baud) {
  std::vector<std::string> differences;
  if (has_constant(baud)) {
    // Linux keeps one rate for both directions.
    const speed_t speed = cfgetospeed(&settings);
    if (baud_rate(speed) != baud) differences.push_back(rate_text(speed));
  }
  switch (settings.c_cflag & CSIZE) {
    case CS5: differences.push_back(tr("5 data bits")); break;
    case CS6: differences.push_back(tr("6 data bits")); break;
    case CS7: differences.push_back(tr("7 data bits")); break;
    default: break;
  }
  if (settings.c_cflag & PARENB) {
    differences.push_back(settings.c_cflag & PARODD ? tr("odd parity") : tr("even parity"));
  }
  if (settings.c_cflag & CSTOPB) differences.push_back(tr("2 stop bits"));
  if (!(settings.c_cflag & CREAD)) differences.push_back(tr("receiver off (no CREAD)"));
  for (const Flag& flag : unwanted_flags) {
    if (settings.*flag.field & flag.bit) differences.push_back(tr(flag.name));

  }
  return differences;
}

std::string settings_differences_text(const termios& settings, unsigned baud) {
  std::string text;
  for (const std::string& difference : settings_differences(settings, baud)) {
    if (!text.empty()) text += ", ";
    text += difference;
  }
  return text;
}

std::string expected_settings(unsigned baud) {
  return std::to_string(baud) + " 8N1 raw";
}

void make_fresh_port(termios& settings) {
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~CRTSCTS;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  cfsetspeed(&settings, B9600);
}

}  // namespace veresk_emu
