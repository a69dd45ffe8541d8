#include "pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <stdlib.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <vector>
#include <cerrno>
#include <system_error>

#include "port_settings.h"
#include "words.h"

namespace veresk_emu {

Pty::Pty() {
  master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!master_) throw_errno("posix_openpt");
  if (grantpt(master_.get()) != 0) throw_errno("grantpt");
  if (unlockpt(master_.get()) != 0) throw_errno("unlockpt");
  std::array<char, 128> name{};
  if (const int error = ptsname_r(master_.get(), name.data(), name.size()); error != 0) {
    errno = error;
    throw_errno("ptsname_r");
  }
  slave_path_ = name.data();

  termios settings{};
  if (tcgetattr(master_.get(), &settings) != 0) throw_errno("tcgetattr on the pty master");
  cfmakeraw(&settings);
  if (tcsetattr(master_.get(), TCSANOW, &settings) != 0) throw_errno("tcsetattr on the pty master");

  slave_.reset(::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slave_) throw_errno(fill("cannot open {1}", {slave_path_}));
  if (tcgetattr(slave_.get(), &settings) != 0) throw_errno(fill("cannot read the settings of {1}", {slave_path_}));
  make_fresh_port(settings);
  if (tcsetattr(slave_.get(), TCSANOW, &settings) != 0) throw_errno(fill("cannot set the settings of {1}", {slave_path_}));
}

namespace {

constexpr unsigned char stop_echo = 0xFF;

// Stands in for the program: another process, woken by each byte like the
// program is, that sends it straight back. Only async-signal-safe calls
// after fork().
[[noreturn]] void echo_until_told(int master, int slave) {
  ::close(master);
  for (;;) {
    pollfd ready{slave, POLLIN, 0};
    unsigned char byte = 0;
    if (::poll(&ready, 1, 1000) != 1 || ::read(slave, &byte, 1) != 1 || byte == stop_echo) ::_exit(0);
    if (::write(slave, &byte, 1) != 1) ::_exit(0);
  }
}

}  // namespace

Duration measure_round_trip(const Pty& pty, int samples) {
  const pid_t echo = ::fork();
  if (echo < 0) return Duration{0};
  if (echo == 0) echo_until_told(pty.master(), pty.slave());

  std::vector<Duration> trips;
  for (int i = 0; i < samples; ++i) {
    // Idle a little first: between transmissions both sides go to sleep.
    const timespec pause{0, 2'000'000};
    ::nanosleep(&pause, nullptr);
    unsigned char byte = 0x55;
    const Duration start = monotonic_now();
    pollfd ready{pty.master(), POLLIN, 0};
    if (::write(pty.master(), &byte, 1) != 1 || ::poll(&ready, 1, 1000) != 1 ||
        ::read(pty.master(), &byte, 1) != 1) {
      break;
    }
    trips.push_back(monotonic_now() - start);
  }
  const unsigned char stop = stop_echo;
  [[maybe_unused]] const ssize_t ignored = ::write(pty.master(), &stop, 1);
  ::waitpid(echo, nullptr, 0);

  if (trips.size() < static_cast<std::size_t>(samples)) return Duration{0};
  std::nth_element(trips.begin(), trips.begin() + trips.size() / 2, trips.end());
  return trips[trips.size() / 2];
}

}  // namespace veresk_emu
