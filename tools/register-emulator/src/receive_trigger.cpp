#include "receive_trigger.h"
#include "words.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace veresk_emu {
namespace {

// 1 + 1 + 24 bytes out and three replies, ten bit times each.
constexpr double bit_ms = 1000.0 / 4800;
constexpr double line_ms = 29 * 10 * bit_ms;
constexpr double timeout_ms = 4 * 10 * bit_ms;  // the UART's character time-out
constexpr int replies_per_line = 3;
constexpr const char* rule_file = "/etc/udev/rules.d/71-veresk-rx-trigger.rules";

std::string one_decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

std::optional<Finding> receive_trigger_finding(const std::string& tty_name, const std::string& sys) {
  const std::string path = (std::filesystem::path(sys) / "class" / "tty" / tty_name / "rx_trig_bytes").string();
  // The driver refuses the read (EINVAL) for a UART without a FIFO.
  std::ifstream in(path);
  unsigned trigger = 0;
  if (!(in >> trigger) || trigger == 0) return std::nullopt;
  if (trigger == 1) {
    return Finding{Finding::Level::ok, "trigger",
                   fill("receive FIFO trigger 1 byte ({1}): each reply is passed on as it comes", {path}), {}};
  }
  const double cost = replies_per_line * timeout_ms;
  const std::string rule =
      "ACTION==\"add\", SUBSYSTEM==\"tty\", KERNEL==\"" + tty_name + "\", ATTR{rx_trig_bytes}=\"1\"";
  return Finding{Finding::Level::note, "trigger",
                 fill("receive FIFO trigger {1} bytes ({2}): each one-byte reply waits in the UART for its character "
                      "time-out, {3} ms at 4800 baud, {4} ms a line: about {5} ms instead of {6}",
                      {std::to_string(trigger), path, one_decimal(timeout_ms), one_decimal(cost),
                       std::to_string(static_cast<int>(line_ms + cost + 0.5)), std::to_string(static_cast<int>(line_ms + 0.5))}),
                 {"echo 1 | sudo tee " + path + "  # " + tr("until the next boot"),
                  "echo '" + rule + "' | sudo tee " + rule_file + " && sudo udevadm control --reload  # " +
                      tr("from the next boot on")}};

}

}  // namespace veresk_emu
