#pragma once

#include <string>

#include "fd_io.h"

namespace veresk_emu {

// A pseudo-terminal standing in for the register's serial line. The master
// is ours (raw, non-blocking); the program opens the slave. We also hold one
// slave fd, never read, so that the master sees no EIO or hang-up each time
// the program closes the port between jobs. Destroying it closes both, which
// the program sees as a hang-up.
class Pty {
 public:
  Pty();  // throws std::system_error
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int master() const { return master_.get(); }
  int slave() const { return slave_.get(); }
  const std::string& slave_path() const { return slave_path_; }

 private:
  FileDescriptor master_;
  FileDescriptor slave_;
  std::string slave_path_;
};

// The median time for a byte to go through the pty to another process and
// back, wake-ups included: what the pty adds to each exchange, which a real
// wire would not. It uses both ends, so only for a pty nobody else has
// opened yet; zero if the measurement failed.
Duration measure_round_trip(const Pty& pty, int samples);

}  // namespace veresk_emu
