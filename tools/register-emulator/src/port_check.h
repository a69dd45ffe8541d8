#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/posix/port_names.h"

namespace veresk_emu {

// One thing the check found out, for a person or a script.
struct Finding {
  enum class Level { ok, note, problem };
  Level level = Level::ok;
  std::string topic;               // mapping, device, adapter, latency, access, holder, line
  std::string text;
  std::vector<std::string> fixes;  // shell commands, in the order to run them
};

struct CheckResult {
  unsigned port = 0;
  std::string entry;   // where the rule looks: a link, or the built-in device
  std::string device;  // where every link ends
  bool would_open = false;  // the program's own open of COMn, run here, succeeded
  bool ready = false;       // and nothing else stands in a job's way
  std::vector<Finding> findings;
};

struct CheckPlace {
  const char* xdg_config_home = nullptr;
  const char* home = nullptr;
  std::string system_directory = std::string(platform::posix::kSystemPortsDir);
  std::string sys = "/sys";  // where sysfs is: a prepared tree shows an adapter we don't have
  // Checking for another user (root through sudo, or --user): the mapping under
  // `home`, that user's rights by the group database, and the open taken as them.
  std::optional<uid_t> user;
  std::string why_user;  // "from SUDO_USER", "--user"
};

// What the program would do with COMn here and now. The verdict is the
// program's own open, taken here: it never opens a device that a lock file
// holds, and it reads the settings (opening raises DTR and RTS) only where the
// program itself would open the device.
CheckResult check_port(unsigned port, const CheckPlace& place);

// "COM3" as the user has it on this machine: one finding a line, each
// problem followed by its fixes; and the same as one JSON object.
std::string check_text(const CheckResult& result);
std::string check_json(const CheckResult& result);

}  // namespace veresk_emu
