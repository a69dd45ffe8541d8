#pragma once

#include <string>

namespace veresk_emu {

// A UUCP lock file of ours for a device, as terminal programs and the
// program itself take them: LCK..<last component> in /run/lock, our PID as
// ten ASCII digits and a newline, made whole in one step (link()). Removed
// when this goes, if it is still ours.
class LockFile {
 public:
  LockFile() = default;
  // Takes it for the device at `real_path`, replacing the lock of a process
  // that is gone. Throws std::runtime_error when a running process holds
  // it; a lock directory we cannot write leaves us without one, silently.
  explicit LockFile(const std::string& real_path, const std::string& directory = "/run/lock");
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  const std::string& path() const { return path_; }  // empty when we hold none

 private:
  std::string path_;
};

}  // namespace veresk_emu
