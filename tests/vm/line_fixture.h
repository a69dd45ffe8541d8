// Each case on one of the guest's lines, starting from the port as the kernel booted it:
// the settings read before any test touched the line are put back, and the program finds
// the line under its COM name.
#pragma once

#include <termios.h>

#include <gtest/gtest.h>

#include <string>

#include "control_line.h"

namespace vm {

// The settings the line had when the test program started, before anything touched it.
const termios& BootSettings(const LineUnderTest& line);

// Puts back the boot settings, so every case meets the line as the kernel left it; with
// `inputFlagsOn`, as another program left it after that.
void RestoreBootSettings(const LineUnderTest& line, tcflag_t inputFlagsOn = 0);

// The line as the kernel booted it, and as a program that wanted XON/XOFF left it.
struct LineStart {
    const char* what;
    tcflag_t inputFlagsOn;
};
inline constexpr LineStart kStarts[] = {{"as booted", 0}, {"XON/XOFF all on", IXON | IXOFF | IXANY}};

// Where the program finds the line: its built-in name, or an entry in the ports folder.
class PortEntry {
public:
    explicit PortEntry(const LineUnderTest& line);
    ~PortEntry();
    PortEntry(const PortEntry&) = delete;
    PortEntry& operator=(const PortEntry&) = delete;
    std::string Name() const { return "\\\\.\\COM" + std::to_string(com_); }

private:
    int com_;
    std::string entry_;
};

inline std::string LineName(const ::testing::TestParamInfo<LineUnderTest>& info) { return info.param.name; }

}  // namespace vm
