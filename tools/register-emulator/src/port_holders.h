#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace veresk_emu {

// Who has a device now, as far as this user can see.
struct Holder {
  enum class Kind { flock, lock_file, open_file };
  Kind kind = Kind::open_file;
  pid_t pid = 0;
  std::string command;    // from /proc/PID/comm; empty when gone or hidden
  std::string lock_file;  // lock_file: its path
  bool alive = true;      // lock_file: false when the PID has no process
};

struct Holders {
  std::vector<Holder> found;
  bool hidden = false;  // some processes' open files could not be read
};

// The UUCP lock file names of a device (its real path): LCK..ttyUSB0 in each
// lock directory that exists, a directory reached twice (/var/lock ->
// /run/lock) once.
std::vector<std::string> lock_file_paths(const std::string& device);

// The PID in a lock file: ten ASCII digits and a newline as a rule, or the
// four binary bytes of old writers.
std::optional<pid_t> read_lock_pid(const std::string& path);

// Whether a process of that PID runs, ours to signal or not.
bool process_alive(pid_t pid);

// flock holders from /proc/locks, UUCP lock files, and processes other than
// ours with the device open (/proc/PID/fd).
Holders find_holders(const std::string& device);

}  // namespace veresk_emu
