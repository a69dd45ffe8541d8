/*
 * Turns a port name into a path in two steps: the name is parsed strictly to a number, then that
 * number is looked up in the user's folder, the system folder and the built-in names, in that
 * order. The first entry present wins, and those passed over are collected for the caller. Nothing
 * is opened here, so a path that comes back may still lead nowhere.
 */
#include "platform/posix/port_names.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace platform::posix {
namespace {

constexpr std::string_view kPrefix = "\\\\.\\COM";

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// Anything there counts, even a dangling link: a broken entry must fail to open rather
// than quietly send the receipt to whatever the next place names.
bool EntryPresent(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) return true;
    // Only these two errors prove absence; with EACCES, say, the entry counts as present and the
    // search stops there.
    return errno != ENOENT && errno != ENOTDIR;
}

}  // namespace

unsigned PortNumber(std::string_view name) {
    if (!name.starts_with(kPrefix)) return 0;
    const std::string_view digits = name.substr(kPrefix.size());
    if (digits.empty() || digits.front() < '1' || digits.front() > '9') return 0;
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Refuses trailing characters, as in COM3:, and a number too large for unsigned, so neither
    // becomes some other port.
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    return n;
}

std::optional<std::string> UserPortsDir(const char* xdgConfigHome, const char* home) {
    if (IsAbsolute(xdgConfigHome)) return std::string(xdgConfigHome) + "/veresk-print/ports";
    // A relative HOME would make the choice depend on the working directory.
    if (IsAbsolute(home)) return std::string(home) + "/.config/veresk-print/ports";
    return std::nullopt;
}

std::optional<PortEntry> FindPortEntry(std::string_view name, const char* xdgConfigHome, const char* home,
                                       std::string_view systemDir) {
    const unsigned n = PortNumber(name);
    if (n == 0) return std::nullopt;
    const std::string entry = "/COM" + std::to_string(n);
    PortEntry found;
    if (const auto userDir = UserPortsDir(xdgConfigHome, home)) {
        std::string path = *userDir + entry;
        if (EntryPresent(path)) return PortEntry{PortEntry::Source::User, std::move(path), {}};
        found.missing.push_back(std::move(path));
    }
    if (!systemDir.empty()) {
        std::string path = std::string(systemDir) + entry;
        if (EntryPresent(path)) return PortEntry{PortEntry::Source::System, std::move(path), std::move(found.missing)};
        found.missing.push_back(std::move(path));
    }
    // n is at least 1 here, so COM1 gives /dev/ttyS0 without wrapping; source keeps its BuiltIn
    // default, and the path is neither checked nor added to missing.
    found.path = "/dev/ttyS" + std::to_string(n - 1);
    return found;
}

std::string ResolvePortPath(std::string_view name, const char* xdgConfigHome, const char* home,
                            std::string_view systemDir) {
    const auto entry = FindPortEntry(name, xdgConfigHome, home, systemDir);
    return entry ? entry->path : std::string();
}

std::string ResolvePortPath(std::string_view name) {
    return ResolvePortPath(name, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

}  // namespace platform::posix
