#pragma once

#include "options.h"

namespace veresk_emu {

// veresk-emu --tap DEVICE: serves COMn on a pty and relays every byte both
// ways, unchanged, between the program and the real register on DEVICE,
// printing the exchange decoded and timed. Returns the exit status.
int run_tap(const Options& options);

}  // namespace veresk_emu
