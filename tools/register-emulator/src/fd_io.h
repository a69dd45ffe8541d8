#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veresk_emu {

// Time since boot on CLOCK_MONOTONIC: every deadline here is on this clock.
using Duration = std::chrono::nanoseconds;
Duration monotonic_now();

// Owns one file descriptor.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes everything, riding out EINTR, short writes and a non-blocking fd;
// false on a real error.
bool write_all(int fd, std::span<const unsigned char> bytes);
bool write_all(int fd, std::string_view text);

// The first `limit` bytes of a plain file, opened as a file anyone may have planted
// must be: without following a last link, without waiting on a FIFO, without taking a
// terminal. Nothing when it is no plain file (`error` -1) or cannot be read
// (`error` the errno).
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit, int* error = nullptr);

// A name or text from outside, fit to print on a line of ours: a control character
// shows as \n, \t, \x1b and so on, and (with `backslashes`) a backslash as \\.
std::string printable(std::string_view text, bool backslashes = true);

// One line on stderr: "veresk-emu: " and the message.
void say(std::string_view message);

// Two lower-case hex digits.
std::string hex_byte(unsigned char byte);

// "what: strerror(errno)", for std::system_error-like messages.
[[noreturn]] void throw_errno(const std::string& what);

}  // namespace veresk_emu
