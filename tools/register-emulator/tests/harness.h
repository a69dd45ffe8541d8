#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emu_test {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// Every wait in these tests ends by this, so a fault fails a test instead of
// hanging it. Generous: sanitizer builds on a busy machine are slow.
inline constexpr std::chrono::milliseconds patience = 10s;

// A fresh directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The real veresk-emu binary as a child process with its own
// XDG_CONFIG_HOME; stdout and stderr are collected as it runs.
class EmulatorProcess {
 public:
  EmulatorProcess(const std::vector<std::string>& args, const std::filesystem::path& config_home);
  ~EmulatorProcess();  // kills it if still running
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  // Waits for the n-th (from 1) stderr line containing `text`.
  std::optional<std::string> wait_for_stderr(std::string_view text, int nth = 1,
                                             std::chrono::milliseconds limit = patience);
  // Waits for the "COMn -> /dev/pts/K" line; returns /dev/pts/K or "".
  std::string wait_ready(int nth = 1);
  // Waits for n complete stdout lines; returns what is there by then.
  std::vector<std::string> wait_for_stdout_lines(std::size_t n, std::chrono::milliseconds limit = patience);

  void send_signal(int signal);
  // Waits for the exit, reading the pipes to their end; the exit status, or
  // 128 + signal, or nothing if it did not end in time (then it is killed).
  std::optional<int> wait_exit(std::chrono::milliseconds limit = patience);
  // SIGTERM and wait_exit.
  std::optional<int> stop() {
    send_signal(15);
    return wait_exit();
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Reads what the pipes have, waiting at most `limit`; false once both ended.
  bool pump(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

// Runs veresk-emu to its end (for options it should refuse or answer at once).
struct Finished {
  std::optional<int> status;
  std::string out;
  std::string err;
};
Finished run_to_end(const std::vector<std::string>& args, const std::filesystem::path& config_home);

// The program's side of the line: opens the port the way the program does.
class SerialClient {
 public:
  // With `configure`, sets 4800 (or `speed`) 8N1 raw like the program;
  // without, leaves the port as the emulator brought it up.
  explicit SerialClient(const std::filesystem::path& port, bool configure = true, speed_t speed = B4800);
  ~SerialClient();
  SerialClient(const SerialClient&) = delete;
  SerialClient& operator=(const SerialClient&) = delete;

  int fd() const { return fd_; }
  void send(std::span<const unsigned char> bytes);
  void send(std::initializer_list<unsigned char> bytes) { send(std::span{bytes.begin(), bytes.size()}); }
  // Up to n bytes, as many as come within the limit.
  Bytes read(std::size_t n, std::chrono::milliseconds limit = patience);
  std::optional<unsigned char> read_byte(std::chrono::milliseconds limit = patience);
  // One transmission, then its one-byte reply.
  std::optional<unsigned char> transmit(std::span<const unsigned char> bytes);
  // A whole line: line command, font selector, frame; each sent only after
  // the reply to the one before, as the program does. The replies received.
  Bytes send_line(unsigned char font, std::span<const unsigned char> frame);
  // poll() for the given events; the revents, or 0 on time-out.
  short wait_for(short events, std::chrono::milliseconds limit = patience);

 private:
  int fd_ = -1;
};

// A frame of 24 register bytes: `bytes` then spaces.
Bytes frame_of(std::string_view bytes);

// The ports directory under a config home.
std::filesystem::path ports_dir(const std::filesystem::path& config_home);

// The whole content of a file.
std::string read_file(const std::filesystem::path& path);

}  // namespace emu_test
