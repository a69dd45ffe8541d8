#include "line_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>

namespace vm {
namespace {

std::optional<termios> ReadSettings(const char* device) {
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    const bool read = fd >= 0 && ::tcgetattr(fd, &t) == 0;
    if (fd >= 0) ::close(fd);
    if (!read) return std::nullopt;
    return t;
}

// Read while the program starts, before any test opens a line.
const std::map<std::string, std::optional<termios>> bootSettings = [] {
    std::map<std::string, std::optional<termios>> settings;
    for (const auto& line : Lines()) settings[line.name] = ReadSettings(line.device);
    return settings;
}();

}  // namespace

const termios& BootSettings(const LineUnderTest& line) {
    const auto& settings = bootSettings.at(line.name);
    if (!settings) throw std::runtime_error(std::string("no settings could be read from ") + line.device + " at start");
    return *settings;
}

void RestoreBootSettings(const LineUnderTest& line, tcflag_t inputFlagsOn) {
    termios t = BootSettings(line);
    t.c_iflag |= inputFlagsOn;
    const int fd = ::open(line.device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool restored = fd >= 0 && ::tcsetattr(fd, TCSANOW, &t) == 0 && ::tcflush(fd, TCIOFLUSH) == 0;
    if (fd >= 0) ::close(fd);
    if (!restored) throw std::runtime_error(std::string("cannot restore the settings of ") + line.device);
}

PortEntry::PortEntry(const LineUnderTest& line) : com_(line.com) {
    if (line.builtInName) return;
    const std::filesystem::path ports = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "veresk-print/ports";
    std::filesystem::create_directories(ports);
    entry_ = (ports / ("COM" + std::to_string(com_))).string();
    std::filesystem::remove(entry_);
    std::filesystem::create_symlink(line.device, entry_);
}

PortEntry::~PortEntry() {
    std::error_code ignored;
    if (!entry_.empty()) std::filesystem::remove(entry_, ignored);
}

}  // namespace vm
