// Where the program's port names ("\\.\COMn") lead on this machine.
#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

inline constexpr std::string_view kSystemPortsDir = "/etc/veresk-print/ports";

// The n of "\\.\COMn" (decimal, no leading zeros), or 0 when `name` is not such a name.
unsigned PortNumber(std::string_view name);

// The device path for `name`: the entry COMn in the user's ports folder, else in
// `systemDir`, else /dev/ttyS{n-1}. `xdgConfigHome` and `home` are the environment
// values (null when unset). Empty when the name leads nowhere.
std::string ResolvePortPath(std::string_view name, const char* xdgConfigHome, const char* home,
                            std::string_view systemDir = kSystemPortsDir);

// The same, with the values from this process's environment.
std::string ResolvePortPath(std::string_view name);

}  // namespace platform::posix
