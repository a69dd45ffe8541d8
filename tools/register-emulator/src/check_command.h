#pragma once

#include <string>
#include <vector>

namespace veresk_emu {

// True when the arguments ask for the port check rather than a register.
bool wants_check(const std::vector<std::string>& args);

// veresk-emu --check N [--json] [--system-ports DIR]: prints the findings
// and returns 0 when the program would open the port, 1 when it would not,
// 2 for bad usage.
int run_check_command(const std::vector<std::string>& args);

std::string check_usage();

}  // namespace veresk_emu
