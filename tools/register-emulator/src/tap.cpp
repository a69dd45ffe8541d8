#include "tap.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/own_terminal.h"
#include "platform/posix/uucp_lock.h"
#include "port_settings.h"
#include "pty_port.h"
#include "session.h"
#include "tap_report.h"
#include "tty_sysfs.h"
#include "words.h"

namespace veresk_emu {
namespace {

constexpr std::size_t chunk_size = 4096;
constexpr speed_t tap_speed = B4800;

// Bytes on their way to one side, written as that side takes them.
class Outbox {
 public:
  void add(std::span<const unsigned char> bytes) { queue_.insert(queue_.end(), bytes.begin(), bytes.end()); }
  bool empty() const { return queue_.empty(); }
  // Throws std::system_error on a real write error.
  void flush(int fd, const std::string& name) {
    unsigned char buffer[chunk_size];
    while (!queue_.empty()) {
      const std::size_t length = std::min(queue_.size(), sizeof buffer);
      std::copy_n(queue_.begin(), length, buffer);
      const ssize_t n = ::write(fd, buffer, length);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        throw_errno(fill("write to {1}", {name}));
      }
      queue_.erase(queue_.begin(), queue_.begin() + n);
    }
  }

 private:
  std::deque<unsigned char> queue_;
};

// The register's line, ours alone: flock against every program that locks,
// TIOCEXCL against ordinary users' programs that don't (the UUCP lock file
// is taken first, by the caller). Then 4800 8N1 raw; RTS/CTS as it is. The
// settings it had are in `saved`.
FileDescriptor open_register(const std::string& device, termios& saved) {
  FileDescriptor fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throw_errno(fill("cannot open {1}", {device}));
  if (!::isatty(fd.get())) throw std::runtime_error(fill("{1} is not a serial port (no tty)", {device}));
  if (platform::posix::IsOwnTerminal(fd.get())) throw std::runtime_error(fill("{1} is this session's own terminal", {device}));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    throw std::runtime_error(fill("{1} is in use by another program ({2} says which)", {device, "veresk-emu --check"}));
  }
  if (::ioctl(fd.get(), TIOCEXCL) != 0) throw_errno(fill("cannot take {1} for this program alone (TIOCEXCL)", {device}));
  termios settings{};
  if (::tcgetattr(fd.get(), &settings) != 0) throw_errno(fill("cannot read the settings of {1}", {device}));
  saved = settings;
  const tcflag_t hardware_flow = settings.c_cflag & CRTSCTS;
  cfmakeraw(&settings);
  settings.c_cflag = (settings.c_cflag & ~(CSIZE | PARENB | CSTOPB | CRTSCTS)) | CS8 | CLOCAL | CREAD | hardware_flow;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  cfsetspeed(&settings, tap_speed);
  if (::tcsetattr(fd.get(), TCSANOW, &settings) != 0) throw_errno(fill("cannot set the settings of {1}", {device}));
  ::tcflush(fd.get(), TCIOFLUSH);
  return fd;
}

class Tap {
 public:
  Tap(const Options& options, Session& session) : options_(options), session_(session) {}
  // The register's line is left as it was found, however the tap ends.
  ~Tap() {
    if (device_ && saved_) ::tcsetattr(device_.get(), TCSANOW, &*saved_);
    // A pty keeps the mark past our close while its far end stays open.
    if (device_) ::ioctl(device_.get(), TIOCNXCL);
  }
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  void start();
  void serve();
  void finish();

 private:
  void from_program();
  void from_register();
  void print(const std::string& line) {
    const std::string text = line + "\n";
    write_all(STDOUT_FILENO, text);
    session_.report.bytes(std::span{reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  }
  void header();
  void check_port_settings();
  void arm(int timer) const;
  void take_lock(const std::string& device);

  const Options& options_;
  Session& session_;
  platform::posix::UucpLock lock_;
  FileDescriptor device_;
  std::optional<termios> saved_;
  std::unique_ptr<Pty> pty_;
  Outbox to_program_, to_register_;
  TapReport report_;
  std::string reported_settings_;
  unsigned long early_reported_for_ = 0;
  unsigned long early_ = 0;
};

void Tap::start() {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(options_.tap_device, error);
  if (error) throw std::runtime_error(fill("cannot open {1}: {2}", {options_.tap_device, error.message()}));
  take_lock(real.string());
  termios saved{};
  device_ = open_register(options_.tap_device, saved);
  saved_ = saved;
  pty_ = std::make_unique<Pty>();
  session_.entry->claim(pty_->slave_path());
  say(session_.entry->name() + " -> " + pty_->slave_path() + fill(" (tapping {1})", {options_.tap_device}));
  header();
  session_.log.event(monotonic_now(), "device " + pty_->slave_path());
  session_.log.event(monotonic_now(), "register " + options_.tap_device);
}

// What a problem report needs first: which tool, when, which line through which driver,
// on which kernel, served as which port. In the log and the report alike.
void Tap::header() {
  const std::time_t now = std::time(nullptr);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  utsname system{};
  const std::string kernel = ::uname(&system) == 0 ? std::string(system.sysname) + " " + system.release + " " + system.machine
                                                   : "unknown";
  std::string driver = "a device sysfs knows no driver of";
  std::error_code error;
  const std::string real = std::filesystem::canonical(options_.tap_device, error).string();
  if (struct stat node {}; ::fstat(device_.get(), &node) == 0) {
    if (major(node.st_rdev) >= 136 && major(node.st_rdev) <= 143) driver = "a pseudo-terminal";
    if (const auto adapter = tty_adapter(node.st_rdev)) {
      driver = adapter->name + ", " + driver_text(adapter->driver);
      if (!adapter->vendor_id.empty()) driver += ", USB " + adapter->vendor_id + ":" + adapter->product_id;
    }
  }
  const std::string lines[] = {
      "veresk-emu " VERESK_VERSION_TEXT " --tap",
      std::string("date ") + date,
      "register " + printable(options_.tap_device) + (real.empty() || real == options_.tap_device ? "" : " (" + printable(real) + ")") +
          ": " + printable(driver),
      "kernel " + printable(kernel),
      "port " + session_.entry->name() + " -> " + pty_->slave_path(),
  };
  for (const std::string& line : lines) {
    session_.log.event(monotonic_now(), line);
    const std::string text = "-- " + line + "\n";
    session_.report.bytes(std::span{reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  }
}

// The program's own rule: only a lock that names a process that is gone is taken over.
void Tap::take_lock(const std::string& device) {
  using platform::posix::UucpLock;
  using Verdict = platform::posix::LockReading::Verdict;
  UucpLock::Outcome outcome{};
  lock_ = UucpLock::Take(device, outcome);
  if (outcome != UucpLock::Outcome::Held) return;
  const std::string path = platform::posix::LockFilePath(device);
  const auto reading = platform::posix::ReadLock(path);
  switch (reading.verdict) {
    case Verdict::Live:
      throw std::runtime_error(fill("{1} is locked by process {2} ({3})", {device, std::to_string(reading.pid), path}));
    case Verdict::UnknownForm: throw std::runtime_error(fill("{1} is locked by {2}, which names no process", {device, path}));
    case Verdict::NotAFile: throw std::runtime_error(fill("{1} is locked by {2}, which is no plain file", {device, path}));
    case Verdict::Unreadable:
      throw std::runtime_error(
          fill("{1} is locked by {2}, which cannot be read: {3}", {device, path, std::strerror(reading.error)}));
    case Verdict::Absent:
    case Verdict::Dead: break;
  }
  throw std::runtime_error(fill("could not take {1} from the processes racing for it", {path}));
}

void Tap::arm(int timer) const {
  itimerspec when{};
  if (const auto due = report_.silence_due()) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*due);
    when.it_value.tv_sec = static_cast<time_t>(seconds.count());
    when.it_value.tv_nsec = std::max(1L, static_cast<long>((*due - seconds).count()));
  }
  if (::timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr) != 0) throw_errno("timerfd_settime");
}

void Tap::serve() {
  FileDescriptor timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!timer) throw_errno("timerfd_create");
  for (;;) {
    arm(timer.get());
    pollfd fds[4] = {
        {session_.signal_fd.get(), POLLIN, 0},
        {timer.get(), POLLIN, 0},
        {pty_->master(), static_cast<short>(POLLIN | (to_program_.empty() ? 0 : POLLOUT)), 0},
        {device_.get(), static_cast<short>(POLLIN | (to_register_.empty() ? 0 : POLLOUT)), 0},
    };
    if (::poll(fds, 4, -1) < 0) {
      if (errno == EINTR) continue;
      throw_errno("poll");
    }
    if (fds[0].revents & POLLIN) return;
    if (fds[2].revents & POLLIN) {
      from_program();
    } else if (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      throw std::runtime_error(fill("the pty {1} was hung up from the program's side", {pty_->slave_path()}));
    }
    if (fds[3].revents & POLLIN) {
      from_register();
    } else if (fds[3].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      throw std::runtime_error(fill("{1} hung up (unplugged?)", {options_.tap_device}));
    }
    if (fds[2].revents & POLLOUT) to_program_.flush(pty_->master(), pty_->slave_path());
    if (fds[3].revents & POLLOUT) to_register_.flush(device_.get(), options_.tap_device);
    if (fds[1].revents & POLLIN) {
      std::uint64_t expirations = 0;
      [[maybe_unused]] const ssize_t n = ::read(timer.get(), &expirations, sizeof expirations);
    }
    if (const auto line = report_.check_silence(monotonic_now())) print(*line);
  }
}

void Tap::from_program() {
  unsigned char buffer[chunk_size];
  const ssize_t n = ::read(pty_->master(), buffer, sizeof buffer);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    throw_errno(fill("read from {1}", {pty_->slave_path()}));
  }
  if (n == 0) return;
  const Duration now = monotonic_now();
  const std::span<const unsigned char> data{buffer, static_cast<std::size_t>(n)};
  session_.log.bytes(now, "rx", data);
  session_.capture.bytes(data);
  // Relayed before anything is said of them: the register is not kept waiting.
  to_register_.add(data);
  to_register_.flush(device_.get(), options_.tap_device);
  for (const unsigned char byte : data) {
    if (report_.silence_due() && report_.protocol().transmissions() > early_reported_for_) {
      ++early_;
      early_reported_for_ = report_.protocol().transmissions();
      const std::string message =
          fill("byte {1} came before the reply to transmission {2}", {hex_byte(byte), std::to_string(early_reported_for_)});
      complain_of_early_byte(options_, message);
    }
    const bool line_command_due = report_.protocol().expecting() == Stage::line_command;
    const auto line = report_.from_program(byte, now);
    if (line_command_due && byte == line_command_byte) check_port_settings();
    if (!line) continue;
    print(*line);
    if (line_command_due && byte != line_command_byte) complain(options_, fill("unexpected byte {1} from the program", {hex_byte(byte)}));
  }
}

void Tap::from_register() {
  unsigned char buffer[chunk_size];
  const ssize_t n = ::read(device_.get(), buffer, sizeof buffer);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return;
    throw_errno(fill("read from {1}", {options_.tap_device}));
  }
  // End of file on a terminal: it hung up, and it will say so again at once for ever.
  if (n == 0) throw std::runtime_error(fill("{1} has gone (unplugged?)", {options_.tap_device}));
  const Duration now = monotonic_now();
  const std::span<const unsigned char> data{buffer, static_cast<std::size_t>(n)};
  session_.log.bytes(now, "tx", data);
  to_program_.add(data);
  to_program_.flush(pty_->master(), pty_->slave_path());
  for (const unsigned char byte : data) print(report_.from_register(byte, now));
}

void Tap::check_port_settings() {
  termios settings{};
  if (::tcgetattr(pty_->slave(), &settings) != 0) return;
  const std::string differences = settings_differences_text(settings, 4800);
  if (differences == reported_settings_) return;
  reported_settings_ = differences;
  if (!differences.empty()) complain(options_, fill("the program's port settings differ from {1}: {2}", {expected_settings(4800), differences}));
}

void Tap::finish() {
  if (pty_ && !session_.entry->release(pty_->slave_path())) say(fill("could not remove {1}", {session_.entry->path().string()}));
  const RegisterProtocol& protocol = report_.protocol();
  say(run_summary(protocol.lines(), protocol.transmissions(), protocol.unexpected(), early_));
}

}  // namespace

int run_tap(const Options& options) {
  Session session;
  if (const auto failed = open_session(options, session)) return *failed;
  Tap tap(options, session);
  return serve_session(tap);
}

}  // namespace veresk_emu
