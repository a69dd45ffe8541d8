// Where the program's port names ("\\.\COMn") lead on this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {

inline constexpr std::string_view kSystemPortsDir = "/etc/veresk-print/ports";

// The n of "\\.\COMn" (decimal, no leading zeros), or 0 when `name` is not such a name.
unsigned PortNumber(std::string_view name);

// The user's own ports folder: ${XDG_CONFIG_HOME:-$HOME/.config}/veresk-print/ports, from
// the environment values given (null when unset). Nothing when neither is absolute.
std::optional<std::string> UserPortsDir(const char* xdgConfigHome, const char* home);

// The entry that COMn leads to, and which of the places it came from.
struct PortEntry {
    enum class Source { User, System, BuiltIn };
    Source source = Source::BuiltIn;
    std::string path;                  // the entry (a link, as a rule) or /dev/ttyS{n-1}
    std::vector<std::string> missing;  // the entries looked for before it, not there
};

// The entry COMn in the user's ports folder, else in `systemDir`, else /dev/ttyS{n-1}.
// An entry counts when anything is there, even a dangling link. Nothing when `name`
// is no port name.
std::optional<PortEntry> FindPortEntry(std::string_view name, const char* xdgConfigHome, const char* home,
                                       std::string_view systemDir = kSystemPortsDir);

// The device path for `name` as FindPortEntry finds it; empty when the name leads nowhere.
std::string ResolvePortPath(std::string_view name, const char* xdgConfigHome, const char* home,
                            std::string_view systemDir = kSystemPortsDir);

// The same, with the values from this process's environment.
std::string ResolvePortPath(std::string_view name);

}  // namespace platform::posix
