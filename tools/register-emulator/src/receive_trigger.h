#pragma once

#include <optional>
#include <string>

#include "port_check.h"

namespace veresk_emu {

// A built-in UART with a receive FIFO (the 8250 driver) raises no interrupt for fewer
// bytes than its trigger level until four character times of silence have passed, and
// each of a line's three replies is a single byte. What the trigger costs a line at
// 4800 baud, with the udev rule that sets it to 1; nothing for a tty without the
// attribute (a USB adapter, a pty, a UART without a FIFO). `sys` is the sysfs root.
std::optional<Finding> receive_trigger_finding(const std::string& tty_name, const std::string& sys = "/sys");

}  // namespace veresk_emu
