#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace emu_test {
namespace {

using Clock = std::chrono::steady_clock;

// The suite matches the tools' English words: whatever language the shell that runs it
// speaks, the tools it starts speak English. The Russian ones are tested on their own.
const bool tools_speak_english = [] {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(name);
  return true;
}();

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::size_t count_occurrences_in_lines(const std::string& text, std::string_view needle,
                                       std::string* nth_line, int nth) {
  std::size_t found = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // only whole lines count
    const std::string_view line(text.data() + start, end - start);
    if (line.find(needle) != std::string_view::npos && ++found == static_cast<std::size_t>(nth) && nth_line) {
      *nth_line = std::string(line);
    }
    start = end + 1;
  }
  return found;
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "veresk-emu-test.XXXXXX").string();
  if (!::mkdtemp(pattern.data())) fail("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

EmulatorProcess::EmulatorProcess(const std::vector<std::string>& args,
                                 const std::filesystem::path& config_home) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) fail("pipe2");

  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0) env_strings.emplace_back(*e);
  }
  env_strings.push_back("XDG_CONFIG_HOME=" + config_home.string());
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{VERESK_EMU_BINARY};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // gtest may run us with signals blocked or ignored; the child gets defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int error = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (error != 0) {
    errno = error;
    fail("posix_spawn " + argv_strings[0]);
  }
}

EmulatorProcess::~EmulatorProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool EmulatorProcess::pump(std::chrono::milliseconds limit) {
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  const int ready = ::poll(fds, 2, static_cast<int>(limit.count()));
  if (ready <= 0) return true;
  int* fds_owned[2] = {&out_fd_, &err_fd_};
  std::string* sinks[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(*fds_owned[i]);
      *fds_owned[i] = -1;
    }
  }
  return out_fd_ >= 0 || err_fd_ >= 0;
}

std::optional<std::string> EmulatorProcess::wait_for_stderr(std::string_view text, int nth,
                                                            std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    std::string line;
    if (count_occurrences_in_lines(err_, text, &line, nth) >= static_cast<std::size_t>(nth)) return line;
    if (Clock::now() >= deadline || !pump(std::chrono::milliseconds{remaining_ms(deadline)})) {
      if (count_occurrences_in_lines(err_, text, &line, nth) >= static_cast<std::size_t>(nth)) return line;
      return std::nullopt;
    }
  }
}

std::string EmulatorProcess::wait_ready(int nth) {
  const auto line = wait_for_stderr(" -> /dev/pts/", nth);
  if (!line) return {};
  return line->substr(line->find("/dev/pts/"));
}

std::vector<std::string> EmulatorProcess::wait_for_stdout_lines(std::size_t n, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto lines = [this] {
    std::vector<std::string> result;
    std::istringstream stream(out_.substr(0, out_.rfind('\n') + 1));
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
  };
  while (lines().size() < n && Clock::now() < deadline) {
    if (!pump(std::chrono::milliseconds{remaining_ms(deadline)})) break;
  }
  return lines();
}

void EmulatorProcess::send_signal(int signal) {
  if (!status_) ::kill(pid_, signal);
}

std::optional<int> EmulatorProcess::wait_exit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  const auto deadline = Clock::now() + limit;
  // The pipes end when the process does; only then is waitpid sure not to block.
  while (Clock::now() < deadline && pump(std::chrono::milliseconds{remaining_ms(deadline)})) {
  }
  if (out_fd_ >= 0 || err_fd_ >= 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    status_ = -1;
    return std::nullopt;
  }
  int raw = 0;
  ::waitpid(pid_, &raw, 0);
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

Finished run_to_end(const std::vector<std::string>& args, const std::filesystem::path& config_home) {
  EmulatorProcess process(args, config_home);
  Finished finished;
  finished.status = process.wait_exit();
  finished.out = process.out();
  finished.err = process.err();
  return finished;
}

SerialClient::SerialClient(const std::filesystem::path& port, bool configure, speed_t speed) {
  fd_ = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) fail("open " + port.string());
  if (!configure) return;
  termios settings{};
  if (::tcgetattr(fd_, &settings) != 0) fail("tcgetattr");
  cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB);
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  cfsetspeed(&settings, speed);
  if (::tcsetattr(fd_, TCSANOW, &settings) != 0) fail("tcsetattr");
}

SerialClient::~SerialClient() {
  if (fd_ >= 0) ::close(fd_);
}

void SerialClient::send(std::span<const unsigned char> bytes) {
  std::size_t done = 0;
  const auto deadline = Clock::now() + patience;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN && Clock::now() < deadline) {
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, remaining_ms(deadline));
    } else if (!(n < 0 && errno == EINTR)) {
      fail("write to the port");
    }
  }
}

Bytes SerialClient::read(std::size_t n, std::chrono::milliseconds limit) {
  Bytes received;
  const auto deadline = Clock::now() + limit;
  while (received.size() < n) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0 || !(p.revents & POLLIN)) break;
    unsigned char buffer[65536];
    const ssize_t got = ::read(fd_, buffer, std::min(sizeof buffer, n - received.size()));
    if (got > 0) {
      received.insert(received.end(), buffer, buffer + got);
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
  }
  return received;
}

std::optional<unsigned char> SerialClient::read_byte(std::chrono::milliseconds limit) {
  const Bytes byte = read(1, limit);
  if (byte.empty()) return std::nullopt;
  return byte[0];
}

std::optional<unsigned char> SerialClient::transmit(std::span<const unsigned char> bytes) {
  send(bytes);
  return read_byte();
}

Bytes SerialClient::send_line(unsigned char font, std::span<const unsigned char> frame) {
  Bytes replies;
  const unsigned char command = 0x99;
  const std::span<const unsigned char> parts[] = {{&command, 1}, {&font, 1}, frame};
  for (const auto part : parts) {
    const auto reply = transmit(part);
    if (!reply) break;
    replies.push_back(*reply);
  }
  return replies;
}

short SerialClient::wait_for(short events, std::chrono::milliseconds limit) {
  pollfd p{fd_, events, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return 0;
  return p.revents;
}

Bytes frame_of(std::string_view bytes) {
  Bytes frame(bytes.begin(), bytes.end());
  frame.resize(24, 0x20);
  return frame;
}

std::filesystem::path ports_dir(const std::filesystem::path& config_home) {
  return config_home / "veresk-print" / "ports";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace emu_test
