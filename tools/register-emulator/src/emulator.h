#pragma once

#include "options.h"

namespace veresk_emu {

// Brings the register up as COMn and serves it until SIGINT, SIGTERM or
// SIGHUP. Returns the exit status.
int run_emulator(const Options& options);

}  // namespace veresk_emu
