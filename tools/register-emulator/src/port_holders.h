#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/posix/uucp_lock.h"

namespace veresk_emu {

// Who has a device now, as far as this user can see.
struct Holder {
  enum class Kind { flock, lock_file, open_file };
  Kind kind = Kind::open_file;
  pid_t pid = 0;
  std::string command;    // from /proc/PID/comm; empty when gone or hidden
  std::string lock_file;  // lock_file: its path
  platform::posix::LockReading lock;  // lock_file: what the program makes of it
};

struct Holders {
  std::vector<Holder> found;
  bool hidden = false;  // /proc hides other users' processes (hidepid), and we are not root
};

// flock holders from /proc/locks, the UUCP lock file as the program reads it,
// and processes other than ours with the device open (/proc/PID/fd).
Holders find_holders(const std::string& device);

}  // namespace veresk_emu
