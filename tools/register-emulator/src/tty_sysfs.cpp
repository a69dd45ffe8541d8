#include "tty_sysfs.h"

#include <sys/sysmacros.h>

#include <filesystem>
#include <utility>

#include "fd_io.h"
#include "words.h"

namespace veresk_emu {
namespace {

namespace fs = std::filesystem;

// An attribute's first line. A prepared tree (--check's sysfs) is anyone's: read as a
// plain file only, never through a last link, and never more than a page.
std::string attribute(const fs::path& path) {
  std::string value = read_small_file(path.string(), 4096).value_or(std::string());
  value = value.substr(0, value.find('\n'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
  return value;
}

std::optional<unsigned> number_attribute(const fs::path& path) {
  const std::string text = attribute(path);
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<unsigned>(std::stoul(text));
}

// The USB device an interface belongs to is the nearest parent with IDs.
void add_usb_ids(const fs::path& device, const fs::path& devices_root, TtyAdapter& adapter) {
  std::error_code error;
  for (fs::path at = device; !at.empty() && at != devices_root && at != at.root_path(); at = at.parent_path()) {
    if (!fs::exists(at / "idVendor", error)) continue;
    adapter.vendor_id = attribute(at / "idVendor");
    adapter.product_id = attribute(at / "idProduct");
    adapter.serial = attribute(at / "serial");
    adapter.manufacturer = attribute(at / "manufacturer");
    adapter.product = attribute(at / "product");
    return;
  }
}

}  // namespace

std::string driver_text(const std::string& driver) {
  static const std::pair<const char*, const char*> known[] = {
      {"port", to_translate("the built-in serial port (8250)")},     {"serial8250", to_translate("the built-in serial port (8250)")},
      {"ftdi_sio", to_translate("FTDI (ftdi_sio)")},                 {"ch341", to_translate("CH340 (ch341)")},
      {"pl2303", to_translate("Prolific (pl2303)")},                 {"cp210x", to_translate("Silicon Labs (cp210x)")},
      {"cdc_acm", to_translate("a USB modem-class device (cdc_acm)")},
  };
  if (driver.empty()) return tr("no driver");
  for (const auto& [name, text] : known) {
    if (driver == name) return tr(text);
  }
  return fill("driver {1}", {driver});

}

std::optional<TtyAdapter> tty_adapter(dev_t device, const std::string& sys) {
  std::error_code error;
  const fs::path by_number =
      fs::path(sys) / "dev" / "char" / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
  const fs::path tty = fs::canonical(by_number, error);
  if (error) return std::nullopt;
  TtyAdapter adapter;
  adapter.name = tty.filename().string();
  if (const auto type = number_attribute(tty / "type")) adapter.uart_type = static_cast<int>(*type);

  const fs::path device_link = tty / "device";
  const fs::path hardware = fs::canonical(device_link, error);
  if (error) return adapter;
  const fs::path driver = fs::read_symlink(device_link / "driver", error);
  if (!error) adapter.driver = driver.filename().string();
  if (const auto latency = number_attribute(hardware / "latency_timer")) {
    adapter.latency_timer = *latency;
    adapter.latency_timer_path = (fs::path(sys) / "bus" / "usb-serial" / "devices" / adapter.name / "latency_timer").string();
    if (!fs::exists(adapter.latency_timer_path, error)) adapter.latency_timer_path = (hardware / "latency_timer").string();
  }
  add_usb_ids(hardware, fs::path(sys) / "devices", adapter);
  return adapter;
}

}  // namespace veresk_emu
