// The port check: the pure pieces on prepared inputs, and the real binary on
// real ptys, mappings, locks and a user without permission.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fd_io.h"
#include "harness.h"
#include "line_report.h"
#include "port_check.h"
#include "port_holders.h"
#include "port_map.h"
#include "tty_sysfs.h"

namespace {

namespace fs = std::filesystem;
using namespace emu_test;
using veresk_emu::FileDescriptor;

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

TEST(PortCheckNames, PortNumbersInEveryFormTheProgramAccepts) {
  const struct {
    const char* text;
    std::optional<unsigned> port;
  } cases[] = {
      {"3", 3u},       {"COM3", 3u},    {"com12", 12u}, {"\\\\.\\COM255", 255u}, {"0", std::nullopt},
      {"COM0", std::nullopt}, {"256", std::nullopt}, {"COM", std::nullopt}, {"03", std::nullopt},
      {"3x", std::nullopt},   {"", std::nullopt},    {"COM-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(veresk_emu::parse_port_name(c.text), c.port) << c.text;
}

TEST(PortCheckRules, EveryHopOfTheLinksAndWhereTheyBreak) {
  TempDir dir;
  fs::create_symlink("middle", dir.path() / "first");
  fs::create_symlink("/dev/null", dir.path() / "middle");
  auto resolution = veresk_emu::resolve_links((dir.path() / "first").string());
  ASSERT_EQ(resolution.hops.size(), 3u);
  EXPECT_EQ(resolution.hops[1].path, (dir.path() / "middle").string());
  EXPECT_EQ(resolution.hops[2].path, "/dev/null");
  EXPECT_TRUE(resolution.exists);

  fs::create_symlink("gone", dir.path() / "broken");
  resolution = veresk_emu::resolve_links((dir.path() / "broken").string());
  EXPECT_FALSE(resolution.exists);
  EXPECT_EQ(resolution.error, ENOENT);
  EXPECT_EQ(resolution.hops.back().path, (dir.path() / "gone").string());

  fs::create_symlink("loop", dir.path() / "loop");
  resolution = veresk_emu::resolve_links((dir.path() / "loop").string());
  EXPECT_FALSE(resolution.exists);
  EXPECT_EQ(resolution.error, ELOOP);
}

// A sysfs tree with one FTDI adapter as device `number`, its latency timer at `latency`.
void make_ftdi_sysfs(const fs::path& root, const std::string& number, const std::string& latency) {
  const fs::path usb = root / "devices/pci0000:00/usb1/1-2";
  const fs::path port = usb / "1-2:1.0/ttyUSB0";
  fs::create_directories(port / "tty/ttyUSB0");
  fs::create_directories(root / "bus/usb-serial/drivers/ftdi_sio");
  fs::create_directories(root / "bus/usb-serial/devices");
  fs::create_directories(root / "dev/char");
  std::ofstream(usb / "idVendor") << "0403\n";
  std::ofstream(usb / "idProduct") << "6001\n";
  std::ofstream(usb / "serial") << "A12345\n";
  std::ofstream(usb / "product") << "FT232R USB UART\n";
  std::ofstream(port / "latency_timer") << latency << "\n";
  fs::create_symlink(root / "bus/usb-serial/drivers/ftdi_sio", port / "driver");
  fs::create_symlink("../../../ttyUSB0", port / "tty/ttyUSB0/device");
  fs::create_symlink(port / "tty/ttyUSB0", root / "dev/char" / number);
  fs::create_symlink(port, root / "bus/usb-serial/devices/ttyUSB0");
}

TEST(PortCheckSysfs, AnFtdiAdapterItsUsbIdsAndLatencyTimer) {
  TempDir sys;
  make_ftdi_sysfs(sys.path(), "188:0", "16");
  const auto adapter = veresk_emu::tty_adapter(makedev(188, 0), sys.path().string());
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->name, "ttyUSB0");
  EXPECT_EQ(adapter->driver, "ftdi_sio");
  EXPECT_EQ(adapter->vendor_id, "0403");
  EXPECT_EQ(adapter->product_id, "6001");
  EXPECT_EQ(adapter->serial, "A12345");
  EXPECT_EQ(adapter->product, "FT232R USB UART");
  EXPECT_EQ(adapter->latency_timer, 16u);
  EXPECT_EQ(adapter->latency_timer_path, (sys.path() / "bus/usb-serial/devices/ttyUSB0/latency_timer").string());
  EXPECT_FALSE(veresk_emu::tty_adapter(makedev(188, 1), sys.path().string()));
}

TEST(PortCheckLine, MarksWhatTheProgramChangesAndNothingElse) {
  termios raw{};
  cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD | CRTSCTS;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  cfsetspeed(&raw, B4800);
  const std::string good = veresk_emu::describe_line(raw);
  EXPECT_EQ(good.substr(0, good.find(" (*")).find('*'), std::string::npos) << good;
  EXPECT_NE(good.find("CRTSCTS"), std::string::npos) << good;

  termios cooked = raw;
  cooked.c_cflag = (cooked.c_cflag & ~(CSIZE | CLOCAL)) | CS7 | PARENB | CSTOPB;
  cooked.c_iflag |= ICRNL | IXON;
  cooked.c_oflag |= OPOST;
  cooked.c_lflag |= ICANON | ECHO;
  cfsetspeed(&cooked, B9600);
  const std::string bad = veresk_emu::describe_line(cooked);
  for (const char* mark : {"9600 baud*", "7 data bits*", "even parity*", "2 stop bits*", "-CLOCAL*", "ICRNL*", "IXON*",
                           "OPOST*", "ICANON*", "ECHO*"}) {
    EXPECT_NE(bad.find(mark), std::string::npos) << mark << " in " << bad;
  }
  EXPECT_EQ(bad.find("CRTSCTS*"), std::string::npos) << "flow control is kept as it is: " << bad;
}

// A pty whose slave no one has opened: a port that is there and free.
class FreePty {
 public:
  FreePty() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (!master_ || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) throw std::runtime_error("pty");
    path_ = ::ptsname(master_.get());
  }
  const std::string& path() const { return path_; }
  std::string lock_name() const { return "/run/lock/LCK.." + path_.substr(path_.rfind('/') + 1); }

 private:
  FileDescriptor master_;
  std::string path_;
};

struct CheckRun {
  int status = -1;
  std::string out;
};

// The real binary, optionally as another user: setuid after dropping every
// supplementary group, as a fresh login without the group would be. The binary is
// opened before that and run from the descriptor: the build tree may be in a home that
// the other user may not enter.
CheckRun run_check(const std::vector<std::string>& args, const fs::path& config_home,
                   std::optional<std::pair<uid_t, gid_t>> as = std::nullopt, bool own_terminal_from = false,
                   const std::string& terminal = {}) {
  const FileDescriptor binary(::open(VERESK_EMU_BINARY, O_RDONLY | O_CLOEXEC));
  if (!binary) throw std::runtime_error("cannot open " + std::string(VERESK_EMU_BINARY));
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
    if (own_terminal_from) {
      // A session of its own whose controlling terminal is this pty.
      if (::setsid() < 0) ::_exit(120);
      const int tty = ::open(terminal.c_str(), O_RDWR);
      if (tty < 0) ::_exit(121);
      ::close(tty);
    }
    if (as && (::setgroups(0, nullptr) != 0 || ::setgid(as->second) != 0 || ::setuid(as->first) != 0)) ::_exit(122);
    std::vector<std::string> all = {VERESK_EMU_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::fexecve(binary.get(), argv.data(), environ);
    ::_exit(127);
  }
  ::close(out[1]);
  CheckRun run;
  char chunk[4096];
  for (;;) {
    pollfd ready{out[0], POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(patience.count())) != 1) break;
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    run.out.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

class PortCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make devices another user's and to write /run/lock";
    // Run through sudo, the suite itself has a SUDO_USER, which would turn every check to that user.
    if (const char* sudo_user = std::getenv("SUDO_USER")) saved_sudo_user_ = sudo_user;
    ::unsetenv("SUDO_USER");
    // Another user must be able to reach the mapping.
    fs::permissions(config_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(ports_dir(config_.path()));
    fs::permissions(config_.path() / "veresk-print", fs::perms(0755));
    fs::permissions(ports_dir(config_.path()), fs::perms(0755));
  }
  void Map(unsigned port, const std::string& target) {
    fs::create_symlink(target, ports_dir(config_.path()) / ("COM" + std::to_string(port)));
  }
  CheckRun Check(std::vector<std::string> args) { return run_check(args, config_.path()); }
  std::string Entry(unsigned port) const { return (ports_dir(config_.path()) / ("COM" + std::to_string(port))).string(); }

  void TearDown() override {
    if (saved_sudo_user_) ::setenv("SUDO_USER", saved_sudo_user_->c_str(), 1);
  }
  // As sudo leaves it for the check run next.
  CheckRun CheckAsAskedBy(const char* user, const std::vector<std::string>& args) {
    ::setenv("SUDO_USER", user, 1);
    CheckRun run = Check(args);
    ::unsetenv("SUDO_USER");
    return run;
  }

  TempDir config_;
  FreePty pty_;
  std::optional<std::string> saved_sudo_user_;
};

TEST_F(PortCheck, AFreePtyWouldOpenAndItsSettingsAreShown) {
  Map(3, pty_.path());
  const CheckRun run = Check({"--check", "COM3"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("your own mapping " + Entry(3) + " -> " + pty_.path() + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("a pseudo-terminal"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("no lock on it, no lock file, no process has it open"), std::string::npos) << run.out;
  // A fresh pty is a cooked terminal: the program changes all that.
  EXPECT_NE(run.out.find("ICANON*"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("COM3: the program would open " + pty_.path() + "\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("problem"), std::string::npos) << run.out;
}

TEST_F(PortCheck, TheMappingForEveryUserAndAUserEntryThatShadowsIt) {
  TempDir system;
  fs::create_symlink(pty_.path(), system.path() / "COM4");
  CheckRun run = Check({"--check", "4", "--system-ports", system.path().string()});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("the mapping for every user " + (system.path() / "COM4").string() + " -> " + pty_.path()),
            std::string::npos)
      << run.out;

  Map(4, "/dev/veresk-unplugged-adapter");
  run = Check({"--check", "4", "--system-ports", system.path().string()});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("your own mapping " + Entry(4) + " -> /dev/veresk-unplugged-adapter\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("problem mapping  the link is broken: /dev/veresk-unplugged-adapter does not exist"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("fix: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("ln -sfn "), std::string::npos) << run.out;
}

TEST_F(PortCheck, NoPermissionSaysWhichGroupAndWhetherALoginIsNeeded) {
  ASSERT_EQ(::chown(pty_.path().c_str(), 0, 20), 0);  // root:dialout, as udev makes serial ports
  ASSERT_EQ(::chmod(pty_.path().c_str(), 0660), 0);
  Map(3, pty_.path());
  CheckRun run = run_check({"--check", "3"}, config_.path(), std::pair{nobody, nogroup});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("problem access   " + pty_.path() + " is root:dialout 0660; nobody is not in the group dialout"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("fix: sudo usermod -aG dialout nobody"), std::string::npos) << run.out;

  // nobody's own group is in the database but not in a session started
  // before it was given: the fix is a new login, not usermod.
  ASSERT_EQ(::chown(pty_.path().c_str(), 0, nogroup), 0);
  run = run_check({"--check", "3"}, config_.path(), std::pair{nobody, gid_t{0}});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("in the group database, but not in this session"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("fix: newgrp nogroup  # for this shell only; log out and in again"), std::string::npos) << run.out;

  // With the group, nobody may.
  run = run_check({"--check", "3"}, config_.path(), std::pair{nobody, nogroup});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("nobody may read and write it through the group nogroup"), std::string::npos) << run.out;
  // Other users' open files are closed to nobody, but /proc hides no process here.
  if (read_file("/proc/self/mountinfo").find("hidepid=") == std::string::npos) {
    EXPECT_EQ(run.out.find("hid"), std::string::npos) << run.out;
  }
}

TEST_F(PortCheck, AProcessHoldingAFlockIsNamedAndTheDeviceIsNotOpened) {
  Map(3, pty_.path());
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(release[1]);
    const int fd = ::open(pty_.path().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "x", 1) != 1) ::_exit(1);
    char byte;
    [[maybe_unused]] const ssize_t n = ::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const CheckRun run = Check({"--check", "3"});
  ::close(release[1]);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("process " + std::to_string(holder) + " (veresk-emu-test) holds a lock on it (flock)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("process " + std::to_string(holder) + " (veresk-emu-test) has it open"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("line     now"), std::string::npos) << "a held device is not opened: " << run.out;
}

TEST_F(PortCheck, ALiveLockFileStopsItAStaleOneIsOnlyReported) {
  Map(3, pty_.path());
  const std::string lock = pty_.lock_name();
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{lock};
  const auto write_lock = [&](pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    std::ofstream(lock, std::ios::trunc) << text;
  };

  write_lock(::getpid());
  CheckRun run = Check({"--check", "3"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("problem holder   lock file " + lock + " of process " + std::to_string(::getpid()) +
                         " (veresk-emu-test), which is running"),
            std::string::npos)
      << run.out;

  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  write_lock(gone);
  run = Check({"--check", "3"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("note    holder   stale lock file " + lock + ": process " + std::to_string(gone) + " is gone"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(fs::exists(lock)) << "taken over and given back, as the program's open does";
}

TEST_F(PortCheck, ATapHoldsTheRegistersLineByEveryLockAndGivesItBack) {
  Map(3, pty_.path());
  const std::string lock = pty_.lock_name();
  std::optional<EmulatorProcess> tap(std::in_place, std::vector<std::string>{"--tap", Entry(3), "--port", "6"}, config_.path());
  ASSERT_FALSE(tap->wait_ready().empty()) << tap->err();
  const auto owner = platform::posix::LockOwner(read_file(lock));
  ASSERT_TRUE(owner) << "no lock file " << lock;
  const std::string process = "process " + std::to_string(*owner) + " (veresk-emu)";

  CheckRun run = Check({"--check", "3"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find(process + " holds a lock on it (flock)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("lock file " + lock + " of " + process + ", which is running"), std::string::npos) << run.out;

  // A second tap finds it taken and leaves the first one's lock alone.
  const Finished second = run_to_end({"--tap", Entry(3), "--port", "7"}, config_.path());
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("is locked by process " + std::to_string(*owner)), std::string::npos) << second.err;
  EXPECT_EQ(platform::posix::LockOwner(read_file(lock)), owner);

  EXPECT_EQ(tap->stop(), 0) << tap->err();
  tap.reset();
  EXPECT_FALSE(fs::exists(lock)) << "the lock file goes with the tap";
  run = Check({"--check", "3"});
  EXPECT_EQ(run.status, 0) << run.out;
}

TEST_F(PortCheck, AnFtdiAdaptersLatencyTimerComesWithItsUdevRule) {
  Map(3, pty_.path());
  struct stat node {};
  ASSERT_EQ(::stat(pty_.path().c_str(), &node), 0);
  const std::string number = std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev));
  const std::string config = config_.path().string();
  for (const std::string latency : {"16", "1"}) {
    TempDir sys;
    make_ftdi_sysfs(sys.path(), number, latency);
    veresk_emu::CheckPlace place;
    place.xdg_config_home = config.c_str();
    place.sys = sys.path().string();
    const auto result = veresk_emu::check_port(3, place);
    const std::string text = veresk_emu::check_text(result);
    EXPECT_NE(text.find("ok      adapter  ttyUSB0: FTDI (ftdi_sio), USB 0403:6001 FT232R USB UART, serial A12345"),
              std::string::npos)
        << text;
    if (latency == "16") {
      EXPECT_NE(text.find("note    latency  latency timer 16 ms: each reply can wait that long in the adapter, so a line "
                          "can take about 108 ms instead of 60 (veresk-print asks the driver for 1 ms while it holds the port; "
                          "other programs get the timer as it is)\n"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("fix: echo 'ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
                          "ATTR{latency_timer}=\"1\"' | sudo tee /etc/udev/rules.d/71-veresk-emu-ftdi-latency.rules"),
                std::string::npos)
          << "a rule file of its own, none that the README has a reader write: " << text;
    } else {
      EXPECT_NE(text.find("ok      latency  latency timer 1 ms"), std::string::npos) << text;
    }
    EXPECT_TRUE(result.would_open) << "the latency slows a job, it does not stop it:\n" << text;
  }
}

// A sysfs tree with one built-in UART, ttyS1 of the 8250 driver, as device `number`;
// its receive trigger at `trigger`, or no such attribute when that is empty.
void make_uart_sysfs(const fs::path& root, const std::string& number, const std::string& trigger) {
  const fs::path platform = root / "devices/platform/serial8250";
  const fs::path tty = platform / "tty/ttyS1";
  fs::create_directories(tty);
  fs::create_directories(root / "bus/platform/drivers/serial8250");
  fs::create_directories(root / "dev/char");
  fs::create_directories(root / "class/tty");
  std::ofstream(tty / "type") << "4\n";
  if (!trigger.empty()) std::ofstream(tty / "rx_trig_bytes") << trigger << "\n";
  fs::create_symlink(root / "bus/platform/drivers/serial8250", platform / "driver");
  fs::create_symlink("../../../serial8250", tty / "device");
  fs::create_symlink(tty, root / "dev/char" / number);
  fs::create_symlink(tty, root / "class/tty/ttyS1");
}

TEST_F(PortCheck, AUartsReceiveTriggerComesWithItsCostAndUdevRule) {
  Map(2, pty_.path());
  struct stat node {};
  ASSERT_EQ(::stat(pty_.path().c_str(), &node), 0);
  const std::string number = std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev));
  const std::string config = config_.path().string();
  const struct {
    std::string trigger;
    std::string shown;  // empty: no finding on the trigger at all
  } cases[] = {
      {"8", "note    trigger  receive FIFO trigger 8 bytes (@SYS@/class/tty/ttyS1/rx_trig_bytes): each one-byte reply "
            "waits in the UART for its character time-out, 8.3 ms at 4800 baud, 25.0 ms a line: about 85 ms instead of 60\n"
            "          fix: echo 1 | sudo tee @SYS@/class/tty/ttyS1/rx_trig_bytes  # until the next boot\n"
            "          fix: echo 'ACTION==\"add\", SUBSYSTEM==\"tty\", KERNEL==\"ttyS1\", ATTR{rx_trig_bytes}=\"1\"' | "
            "sudo tee /etc/udev/rules.d/71-veresk-rx-trigger.rules && sudo udevadm control --reload  # from the next boot on\n"},
      {"14", "note    trigger  receive FIFO trigger 14 bytes"},
      {"1", "ok      trigger  receive FIFO trigger 1 byte (@SYS@/class/tty/ttyS1/rx_trig_bytes): each reply is passed on as it comes\n"},
      {"", ""},      // no FIFO, or not an 8250
      {"abc", ""},   // nothing the driver would write
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("rx_trig_bytes " + c.trigger);
    TempDir sys;
    make_uart_sysfs(sys.path(), number, c.trigger);
    veresk_emu::CheckPlace place;
    place.xdg_config_home = config.c_str();
    place.sys = sys.path().string();
    const auto result = veresk_emu::check_port(2, place);
    const std::string text = veresk_emu::check_text(result);
    ASSERT_NE(text.find("ok      adapter  ttyS1: the built-in serial port (8250)\n"), std::string::npos) << text;
    if (c.shown.empty()) {
      EXPECT_EQ(text.find("trigger"), std::string::npos) << text;
    } else {
      std::string shown = c.shown;
      for (std::size_t at; (at = shown.find("@SYS@")) != std::string::npos;) shown.replace(at, 5, sys.path().string());
      EXPECT_NE(text.find(shown), std::string::npos) << text;
    }
    EXPECT_TRUE(result.would_open) << "the trigger slows a job, it does not stop it:\n" << text;
  }
}

TEST_F(PortCheck, ItsOwnControllingTerminalIsRefused) {
  Map(3, pty_.path());
  const CheckRun run = run_check({"--check", "3"}, config_.path(), std::nullopt, true, pty_.path());
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("is this session's own terminal; the program refuses it"), std::string::npos) << run.out;
}

// A node that is there, ours to open and held by no one, which still will not
// open: a pty not yet unlocked answers EIO, as a built-in port without a UART
// does. The program could not print there, so neither is it fine here.
TEST_F(PortCheck, ADeviceThatWillNotOpenIsAProblem) {
  const FileDescriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master && ::grantpt(master.get()) == 0);
  const std::string locked = ::ptsname(master.get());
  Map(3, locked);
  const CheckRun run = Check({"--check", "3"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("problem line     cannot open " + locked + ": " + std::strerror(EIO) + " (no hardware answers)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("COM3: the program would not print here"), std::string::npos) << run.out;
}

// A link's target is anyone's text: a line break or an escape in it shows escaped, and
// forges no line of the report.
TEST_F(PortCheck, ANameFromOutsideCannotForgeALine) {
  Map(3, "/dev/veresk\nok      line     forged\x1b[2J");
  const CheckRun run = Check({"--check", "3"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.out.find("\nok      line     forged"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("/dev/veresk\\nok      line     forged\\x1b[2J"), std::string::npos) << run.out;
}

// Root through sudo has root's environment; the mapping that matters is the one of the
// user who asked, and so are the rights and the open.
TEST_F(PortCheck, ThroughSudoItChecksForTheUserWhoAsked) {
  Map(3, pty_.path());  // root's own mapping: not the one to read
  for (const bool by_option : {false, true}) {
    SCOPED_TRACE(by_option ? "--user nobody" : "SUDO_USER=nobody");
    const CheckRun run = by_option ? Check({"--check", "3", "--user", "nobody"})
                                   : CheckAsAskedBy("nobody", {"--check", "3"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("checked for nobody ("), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(Entry(3)), std::string::npos) << "root's mapping was read: " << run.out;
    const passwd* nobody_entry = ::getpwnam("nobody");
    ASSERT_TRUE(nobody_entry);
    EXPECT_NE(run.out.find(std::string(nobody_entry->pw_dir) + "/.config/veresk-print/ports/COM3"), std::string::npos)
        << run.out;
  }
  EXPECT_EQ(run_check({"--check", "3", "--user", "no-such-user-here"}, config_.path()).status, 2);
}

// The advice to ask root is for what only root can see, and root then checks for the
// user who asked: the holder that the user could not see is named.
TEST_F(PortCheck, AHolderTheUserCannotSeeIsFoundThroughSudo) {
  ASSERT_EQ(::chown(pty_.path().c_str(), nobody, nogroup), 0);
  Map(3, pty_.path());
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(release[1]);
    const int fd = ::open(pty_.path().c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0 || ::write(ready[1], "x", 1) != 1) ::_exit(1);
    char byte;
    [[maybe_unused]] const ssize_t n = ::read(release[0], &byte, 1);
    ::ioctl(fd, TIOCNXCL);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const CheckRun as_user = run_check({"--check", "3"}, config_.path(), std::pair{nobody, nogroup});
  // nobody's home has no mapping: the one for every user leads there.
  TempDir system;
  fs::permissions(system.path(), fs::perms(0755));
  fs::create_symlink(pty_.path(), system.path() / "COM3");
  const CheckRun by_sudo = CheckAsAskedBy("nobody", {"--check", "3", "--system-ports", system.path().string()});
  ::close(release[1]);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  EXPECT_EQ(as_user.status, 1) << as_user.out;
  EXPECT_NE(as_user.out.find("fix: sudo veresk-emu --check 3  # names the holder"), std::string::npos) << as_user.out;
  EXPECT_EQ(by_sudo.status, 1) << by_sudo.out;
  EXPECT_NE(by_sudo.out.find("checked for nobody ("), std::string::npos) << by_sudo.out;
  EXPECT_NE(by_sudo.out.find("process " + std::to_string(holder) + " (veresk-emu-test) has it open"), std::string::npos)
      << by_sudo.out;
  EXPECT_EQ(by_sudo.out.find("fix: sudo "), std::string::npos) << "root is told to ask root: " << by_sudo.out;
}

TEST_F(PortCheck, ForAnotherUserTheirMappingTheirRightsAndTheOpenAsThem) {
  TempDir home;
  const fs::path ports = home.path() / ".config/veresk-print/ports";
  fs::create_directories(ports);
  for (fs::path at = ports; at != home.path().parent_path(); at = at.parent_path()) fs::permissions(at, fs::perms(0755));
  fs::create_symlink(pty_.path(), ports / "COM3");
  ASSERT_EQ(::chmod(pty_.path().c_str(), 0600), 0);
  veresk_emu::CheckPlace place;
  place.home = home.path().c_str();
  place.user = nobody;
  place.why_user = "--user";
  auto result = veresk_emu::check_port(3, place);
  std::string text = veresk_emu::check_text(result);
  EXPECT_FALSE(result.would_open) << "root may open it, nobody may not: " << text;
  EXPECT_NE(text.find("nobody's own mapping " + (ports / "COM3").string()), std::string::npos) << text;
  EXPECT_NE(text.find("nobody may not read and write it"), std::string::npos) << text;

  ASSERT_EQ(::chmod(pty_.path().c_str(), 0666), 0);
  result = veresk_emu::check_port(3, place);
  text = veresk_emu::check_text(result);
  EXPECT_TRUE(result.would_open) << text;
  EXPECT_NE(text.find("line     now "), std::string::npos) << "the settings, read as nobody: " << text;
}

TEST_F(PortCheck, JsonHoldsTheSameFindings) {
  Map(3, "/dev/veresk-unplugged-adapter");
  Map(5, pty_.path());
  for (const unsigned port : {3u, 5u}) {
    const std::string com = std::to_string(port);
    const CheckRun text = Check({"--check", com});
    const CheckRun json = Check({"--check", com, "--json"});
    EXPECT_EQ(json.status, text.status) << json.out;
    TempDir dir;
    std::ofstream(dir.path() / "check.json") << json.out;
    // python3 reads it as JSON and prints it back the way the text has it.
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "for f in d['findings']:\n"
        "  print(f\"{f['level']:<8}{f['topic']:<9}{f['text']}\")\n"
        "  for x in f['fixes']: print('          fix: ' + x)\n"
        "print('would_open', d['would_open'], d['port'], d['device'])\n";
    std::ofstream(dir.path() / "show.py") << script;
    const std::string command = "python3 " + (dir.path() / "show.py").string() + " " + (dir.path() / "check.json").string() +
                                " > " + (dir.path() / "shown").string();
    ASSERT_EQ(std::system(command.c_str()), 0) << json.out;
    const std::string shown = read_file(dir.path() / "shown");
    const std::string findings = text.out.substr(0, text.out.rfind("COM" + com + ": "));
    EXPECT_EQ(shown.substr(0, shown.rfind("would_open")), findings);
    EXPECT_NE(shown.find(std::string("would_open ") + (port == 5 ? "True" : "False") + " COM" + com), std::string::npos)
        << shown;
  }
}

TEST(PortCheckUsage, BadUsageIsStatusTwo) {
  TempDir config;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--check"}, {"--check", "0"}, {"--check", "COM256"}, {"--check", "3", "--port", "2"},
           {"--check", "3", "--check", "4"}, {"--check", "3", "--system-ports", "relative"}, {"--check=x"}}) {
    const Finished run = run_to_end(args, config.path());
    EXPECT_EQ(run.status, 2) << args.back() << ": " << run.err;
    EXPECT_NE(run.err.find("veresk-emu: "), std::string::npos);
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

}  // namespace
