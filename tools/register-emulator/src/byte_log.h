#pragma once

#include <span>
#include <string>
#include <string_view>

#include "fd_io.h"

namespace veresk_emu {

// --log: one line per read or write,
//   +SECONDS.MICROS rx|tx HH HH ...
// seconds since start on the monotonic clock; and "--" lines for events
// such as a hang-up. Written unbuffered: a test may read it while we run.
class ByteLog {
 public:
  ByteLog() = default;
  // Empty path: no log; "-": stderr. Throws std::system_error.
  ByteLog(const std::string& path, Duration start);

  void bytes(Duration at, std::string_view direction, std::span<const unsigned char> data);
  void event(Duration at, std::string_view what);

 private:
  void line(Duration at, std::string_view rest);

  FileDescriptor file_;
  int fd_ = -1;
  Duration start_{};
};

// --capture: every received byte, raw, as it arrives.
class Capture {
 public:
  Capture() = default;
  explicit Capture(const std::string& path);  // empty: none; throws std::system_error

  void bytes(std::span<const unsigned char> data);

 private:
  FileDescriptor file_;
};

}  // namespace veresk_emu
