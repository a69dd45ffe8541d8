#include "line_report.h"

#include <string_view>
#include <vector>

#include "port_settings.h"
#include "words.h"

namespace veresk_emu {
namespace {

struct Flag {
  tcflag_t bit;
  const char* name;
};

// The flags that matter to a byte line, each of which the program turns off;
// the rest of each field is left out.
const Flag input_flags[] = {
    {IGNBRK, "IGNBRK"}, {BRKINT, "BRKINT"}, {IGNPAR, "IGNPAR"},
    {PARMRK, "PARMRK"}, {INPCK, "INPCK"},   {ISTRIP, "ISTRIP"},
    {INLCR, "INLCR"},   {IGNCR, "IGNCR"},   {ICRNL, "ICRNL"},
    {IXON, "IXON"},     {IXANY, "IXANY"},   {IXOFF, "IXOFF"},
    {IMAXBEL, "IMAXBEL"},
};
const Flag output_flags[] = {
    {OPOST, "OPOST"}, {ONLCR, "ONLCR"}, {OCRNL, "OCRNL"},
};
const Flag local_flags[] = {
    {ISIG, "ISIG"},     {ICANON, "ICANON"}, {ECHO, "ECHO"},
    {ECHOE, "ECHOE"},   {ECHOK, "ECHOK"},   {ECHONL, "ECHONL"},
    {NOFLSH, "NOFLSH"}, {ECHOCTL, "ECHOCTL"}, {ECHOKE, "ECHOKE"},
    {IEXTEN, "IEXTEN"},
};

void add(std::string& text, std::string_view item, bool changed) {
  if (!text.empty() && text.back() != ' ') text += ' ';
  text += item;
  if (changed) text += '*';
}

void add_flags(std::string& text, const char* field, tcflag_t value, const std::vector<Flag>& flags) {
  std::string set;
  for (const Flag& flag : flags) {
    if (value & flag.bit) add(set, flag.name, true);
  }
  text += std::string("; ") + field + " " + (set.empty() ? tr("none of note") : set);
}

}  // namespace

std::string describe_line(const termios& settings) {
  std::string text = tr("now") + " ";
  const auto rate = baud_rate(cfgetospeed(&settings));
  add(text, rate ? fill("{1} baud", {std::to_string(*rate)}) : tr("an unknown rate"), rate != 4800u);

  const tcflag_t c = settings.c_cflag;
  const tcflag_t size = c & CSIZE;
  const std::string bits = size == CS5 ? tr("5 data bits") : size == CS6 ? tr("6 data bits") : size == CS7 ? tr("7 data bits") : tr("8 data bits");
  text += ",";
  add(text, bits, size != CS8);
  text += ",";
  add(text, !(c & PARENB) ? tr("no parity") : (c & PARODD) ? tr("odd parity") : tr("even parity"), (c & PARENB) != 0);
  text += ",";
  add(text, (c & CSTOPB) ? tr("2 stop bits") : tr("1 stop bit"), (c & CSTOPB) != 0);
  text += "; cflag";
  add(text, (c & CREAD) ? "CREAD" : "-CREAD", !(c & CREAD));
  add(text, (c & CLOCAL) ? "CLOCAL" : "-CLOCAL", !(c & CLOCAL));
  if (c & HUPCL) add(text, "HUPCL", false);
  add(text, (c & CRTSCTS) ? "CRTSCTS" : "-CRTSCTS", false);

  add_flags(text, "iflag", settings.c_iflag, {std::begin(input_flags), std::end(input_flags)});
  add_flags(text, "oflag", settings.c_oflag, {std::begin(output_flags), std::end(output_flags)});
  add_flags(text, "lflag", settings.c_lflag, {std::begin(local_flags), std::end(local_flags)});
  if (settings.c_cc[VMIN] != 1 || settings.c_cc[VTIME] != 0) {
    text += ";";
    add(text, "VMIN " + std::to_string(settings.c_cc[VMIN]) + " VTIME " + std::to_string(settings.c_cc[VTIME]), true);
  }
  text += fill(" (* the program changes it: {1}, XON/XOFF off; RTS/CTS as it is)", {expected_settings(4800)});

  return text;
}

}  // namespace veresk_emu
