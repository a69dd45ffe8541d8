#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace veresk_emu {

// What sysfs says of the hardware behind a tty device.
struct TtyAdapter {
  std::string name;    // the kernel's name, e.g. ttyUSB0
  std::string driver;  // e.g. ftdi_sio, cp210x, serial8250; empty for none
  std::string vendor_id, product_id, serial, manufacturer, product;  // USB, when it is one
  std::optional<unsigned> latency_timer;  // ms, FTDI adapters
  std::string latency_timer_path;
  std::optional<int> uart_type;           // built-in ports: 0 means no UART found
};

// Nothing when the device number has no tty in sysfs (a pty, as a rule).
// `sys` is the sysfs root, a parameter only so that the walk can be shown a
// prepared tree.
std::optional<TtyAdapter> tty_adapter(dev_t device, const std::string& sys = "/sys");

// The driver as a person knows it, with the kernel's name for a search: "FTDI
// (ftdi_sio)", "the built-in serial port (8250)"; "no driver" for none.
std::string driver_text(const std::string& driver);

}  // namespace veresk_emu
