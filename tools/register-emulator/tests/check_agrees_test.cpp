// The check's verdict against the program's own open, case by case: where they differ,
// the check tells a shop's administrator something untrue.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fd_io.h"
#include "harness.h"
#include "platform/comm.h"
#include "platform/posix/port_names.h"
#include "platform/posix/uucp_lock.h"
#include "port_check.h"

namespace {

namespace fs = std::filesystem;
using emu_test::TempDir;
using veresk_emu::FileDescriptor;

// A port number that nothing on this machine maps: no system entry, no built-in port.
constexpr unsigned kPort = 241;
const std::string kName = "\\\\.\\COM" + std::to_string(kPort);

std::string PidText(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// A process that runs until the object goes, after doing `first`.
class LiveProcess {
 public:
  explicit LiveProcess(const std::function<void()>& first = [] {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      char c;
      ::close(fds[1]);
      first();
      [[maybe_unused]] const ssize_t n = ::read(fds[0], &c, 1);
      ::_exit(0);
    }
    ::close(fds[0]);
    release_.reset(fds[1]);
  }
  ~LiveProcess() {
    release_.reset();
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  FileDescriptor release_;
};

pid_t GonePid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

class CheckAgrees : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(std::string(platform::posix::kLockDir))) GTEST_SKIP() << "no lock folder here";
    if (fs::exists("/dev/ttyS" + std::to_string(kPort - 1))) GTEST_SKIP() << "COM" << kPort << " is a port here";
    if (!master_ || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) FAIL() << "no pty";
    pty_ = ::ptsname(master_.get());
    lock_ = platform::posix::LockFilePath(pty_);
    ASSERT_FALSE(fs::exists(fs::symlink_status(lock_))) << lock_ << " is left over";
    ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    fs::create_directories(UserEntry().parent_path());
  }
  void TearDown() override {
    Clean();
    if (saved_xdg_) {
      ::setenv("XDG_CONFIG_HOME", saved_xdg_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }

  fs::path UserEntry() const { return config_.path() / "veresk-print" / "ports" / ("COM" + std::to_string(kPort)); }
  static fs::path SystemEntry() { return fs::path(platform::posix::kSystemPortsDir) / ("COM" + std::to_string(kPort)); }
  void Map(const fs::path& entry, const fs::path& target) { fs::create_symlink(target, entry); }
  void Lock(const std::string& text) { std::ofstream(lock_, std::ios::binary) << text; }

  // The system mapping is real: only root may make one, and it goes with the case.
  bool MapForEveryone(const fs::path& target) {
    std::error_code error;
    if (!fs::exists(SystemEntry().parent_path())) {
      if (!fs::create_directories(SystemEntry().parent_path(), error)) return false;
      made_system_dir_ = true;
    }
    fs::create_symlink(target, SystemEntry(), error);
    made_system_entry_ = !error;
    return !error;
  }

  void Clean() {
    std::error_code error;
    fs::remove(UserEntry(), error);
    fs::remove(lock_, error);
    if (fs::is_directory(fs::symlink_status(lock_))) fs::remove_all(lock_, error);
    // Only ours: the other cases run beside this one.
    if (made_system_entry_) fs::remove(SystemEntry(), error);
    made_system_entry_ = false;
    if (made_system_dir_) {
      fs::remove(SystemEntry().parent_path(), error);
      fs::remove(SystemEntry().parent_path().parent_path(), error);
      made_system_dir_ = false;
    }
  }

  // The check's verdict and the program's open, each from the state `prepare` makes.
  void Expect(const std::string& what, const std::function<std::shared_ptr<void>()>& prepare, bool opens) {
    SCOPED_TRACE(what);
    veresk_emu::CheckResult result;
    {
      const auto kept = prepare();
      veresk_emu::CheckPlace place;
      place.xdg_config_home = std::getenv("XDG_CONFIG_HOME");
      place.home = std::getenv("HOME");
      place.system_directory = std::string(platform::posix::kSystemPortsDir);
      result = veresk_emu::check_port(kPort, place);
      Clean();
    }
    bool opened = false;
    {
      const auto kept = prepare();
      opened = platform::SerialDevice::Open(kName) != nullptr;
      Clean();
    }
    EXPECT_EQ(result.would_open, opened) << what << ": the check says\n" << veresk_emu::check_text(result);
    EXPECT_EQ(opened, opens) << what;
  }

  FileDescriptor master_{::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
  std::string pty_;
  std::string lock_;
  TempDir config_;
  std::optional<std::string> saved_xdg_ =
      std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME")) : std::nullopt;
  bool made_system_dir_ = false;
  bool made_system_entry_ = false;
};

std::shared_ptr<void> Nothing() { return nullptr; }

TEST_F(CheckAgrees, EachMappingLevelAndWhereTheLinksBreak) {
  // The other cases map COMn for themselves, which hides a system entry.
  if (fs::exists(fs::symlink_status(SystemEntry()))) GTEST_SKIP() << "COM" << kPort << " is mapped on this machine";
  TempDir links;
  fs::create_symlink(pty_, links.path() / "by-id");
  fs::create_symlink("loop-b", links.path() / "loop-a");
  fs::create_symlink("loop-a", links.path() / "loop-b");
  std::ofstream(links.path() / "plain") << "text\n";
  const fs::path user = UserEntry();

  Expect("your own mapping", [&] { Map(user, pty_); return Nothing(); }, true);
  Expect("your own mapping, through a second link", [&] { Map(user, links.path() / "by-id"); return Nothing(); }, true);
  Expect("no mapping: the built-in port, which is not there", Nothing, false);
  Expect("a dangling link", [&] { Map(user, links.path() / "unplugged"); return Nothing(); }, false);
  Expect("a link loop", [&] { Map(user, links.path() / "loop-a"); return Nothing(); }, false);
  Expect("a link to /dev/null", [&] { Map(user, "/dev/null"); return Nothing(); }, false);
  Expect("a link to a plain file", [&] { Map(user, links.path() / "plain"); return Nothing(); }, false);
  if (::geteuid() != 0) GTEST_SKIP() << "the mapping for every user is root's to make";
  Expect("the mapping for every user", [&] { EXPECT_TRUE(MapForEveryone(pty_)); return Nothing(); }, true);
  Expect("your own dangling link hides the mapping for every user",
         [&] {
           EXPECT_TRUE(MapForEveryone(pty_));
           Map(user, links.path() / "unplugged");
           return Nothing();
         },
         false);
}

TEST_F(CheckAgrees, EachFormOfLockFileLiveAndEnded) {
  const LiveProcess live;
  const auto forms = [](pid_t pid) {
    const std::string digits = std::to_string(pid);
    const std::int32_t binary = pid;
    return std::vector<std::pair<std::string, std::string>>{
        {"ten characters", PidText(pid)},
        {"bare digits", digits},
        {"digits and a newline", digits + "\n"},
        {"with its program and user", digits + " minicom alice\n"},
        {"blank-padded, with its program and user", PidText(pid).substr(0, 10) + " cu uucp\n"},
        {"a binary int", std::string(reinterpret_cast<const char*>(&binary), sizeof binary)},
    };
  };
  const auto locked = [&](const std::string& text) {
    return [this, text] {
      Map(UserEntry(), pty_);
      Lock(text);
      return Nothing();
    };
  };
  for (const auto& [form, text] : forms(live.pid())) Expect(form + ", live", locked(text), false);
  for (const auto& [form, text] : forms(GonePid())) Expect(form + ", ended", locked(text), true);
  for (const std::string unknown : {"", "garbage\n", "123abc\n", "0\n", "99999999999\n"})
    Expect("no form we know: \"" + unknown + "\"", locked(unknown), false);
  Expect("a FIFO",
         [this] {
           Map(UserEntry(), pty_);
           EXPECT_EQ(::mkfifo(lock_.c_str(), 0644), 0);
           return Nothing();
         },
         false);
  TempDir elsewhere;
  std::ofstream(elsewhere.path() / "dead") << PidText(GonePid());
  Expect("a link to an ended process's lock",
         [&] {
           Map(UserEntry(), pty_);
           fs::create_symlink(elsewhere.path() / "dead", lock_);
           return Nothing();
         },
         false);
}

TEST_F(CheckAgrees, AHeldDeviceANonTerminalAndAnotherProgramThatHasItOpen) {
  // Another process, as another program would be: the check leaves out its own.
  const auto held = [this](bool lock, bool exclusive) {
    return [this, lock, exclusive]() -> std::shared_ptr<void> {
      Map(UserEntry(), pty_);
      int ready[2];
      EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
      auto holder = std::make_shared<LiveProcess>([&] {
        const int fd = ::open(pty_.c_str(), O_RDWR | O_NOCTTY);
        const bool held = fd >= 0 && (!lock || ::flock(fd, LOCK_EX) == 0) && (!exclusive || ::ioctl(fd, TIOCEXCL) == 0);
        [[maybe_unused]] const ssize_t n = ::write(ready[1], held ? "y" : "n", 1);
      });
      ::close(ready[1]);
      char answer = 0;
      EXPECT_EQ(::read(ready[0], &answer, 1), 1);
      ::close(ready[0]);
      EXPECT_EQ(answer, 'y');
      // A pty keeps the mark when its holder goes: taken back for the next case.
      const std::string pty = pty_;
      return std::shared_ptr<void>(holder.get(), [holder, pty, exclusive](void*) mutable {
        holder.reset();
        const FileDescriptor fd(::open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (exclusive && fd) ::ioctl(fd.get(), TIOCNXCL);
      });
    };
  };
  Expect("another open holds its flock", held(true, false), false);
  // TIOCEXCL keeps out everyone, root too.
  Expect("another open made it exclusive", held(false, true), false);
  Expect("another program has it open, and neither locks", held(false, false), true);
}

// In a session of its own with the pty as its terminal, as when started from a shell.
TEST_F(CheckAgrees, OurOwnTerminal) {
  Map(UserEntry(), pty_);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setsid() < 0) ::_exit(10);
    const int fd = ::open(pty_.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(11);
    veresk_emu::CheckPlace place;
    place.xdg_config_home = std::getenv("XDG_CONFIG_HOME");
    const bool would_open = veresk_emu::check_port(kPort, place).would_open;
    const bool opened = platform::SerialDevice::Open(kName) != nullptr;
    ::_exit((would_open ? 1 : 0) | (opened ? 2 : 0));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the check would open it; 2: the program opened it; 10 and up: no session";
}

}  // namespace
