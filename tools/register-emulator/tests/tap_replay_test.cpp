// The tap's account of an exchange and its strict mode, and the replay of
// byte logs: pure parts on prepared input, then the real binary tapping a
// silent register and answering from its own --log.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "fd_io.h"
#include "harness.h"
#include "platform/posix/uucp_lock.h"
#include "replay.h"
#include "tap_report.h"

namespace emu_test {
namespace {

using veresk_emu::Duration;
using veresk_emu::TapReport;
using veresk_emu::TimedWrite;
using std::chrono::milliseconds;

// A duration with a floating-point count does not convert implicitly to one with an integer count,
// so the cast is spelled out. It truncates toward zero, dropping anything finer than one tick of
// Duration.
Duration ms(double value) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(value)); }

// One report takes the whole conversation, because it keeps its place in it between calls: the
// same byte 6F is told differently before a transmission, as a reply and as an extra. Delays count
// from the latest transmission and not from the previous reply, so 110 after 100 gives +10.0 ms.
TEST(TapReport, RepliesAreTimedFromTheTransmissionAndWrongOnesMarked) {
  TapReport report;
  EXPECT_EQ(report.from_register(0x6F, ms(0)), "← 6F o (before any transmission)");
  EXPECT_EQ(report.from_program(0x99, ms(100)), "→ 99 line command");
  EXPECT_EQ(report.from_register(0x6F, ms(104.3)), "← 6F o +4.3 ms");
  EXPECT_EQ(report.from_register(0x6F, ms(110)), "← 6F o +10.0 ms (extra: the line command had its reply)");
  EXPECT_EQ(report.from_program(0x21, ms(200)), "→ 21 font selector \"!\" (a marked line)");
  // A wrong reply does not reset the expected sequence: the bytes that follow are still taken as
  // this line's frame.
  EXPECT_EQ(report.from_register(0x15, ms(201)), "← 15 +1.0 ms WRONG REPLY to the font selector: not 6F o");
  std::optional<std::string> frame;
  // A frame is 24 bytes: the four codes that decode to ИТОГ, then 20 spaces. Each pass overwrites
  // the result, so what is checked below is the return value of the 24th byte, the one that
  // completes the frame.
  for (int i = 0; i < 24; ++i) frame = report.from_program(i < 4 ? "\x08\x12\x0e\x03"[i] : 0x20, ms(300));
  EXPECT_EQ(frame, "→ frame \"ИТОГ                    \"");
  EXPECT_EQ(report.from_register(0x78, ms(302)),
            "← 78 x +2.0 ms WRONG REPLY to the frame: not 6F o (the job ends here unless it was the last line)");
  // After a frame has had its reply, even a wrong one, the sequence starts over, so a byte other
  // than 99 is unexpected here.
  EXPECT_EQ(report.from_program(0x41, ms(400)), "→ 41 unexpected: a line command (99) was expected");
}

TEST(TapReport, SilenceIsSaidOnceAfterASecondAndALateReplyMarked) {
  TapReport report;
  // With no transmission waiting for a reply there is no deadline, and the optional is empty.
  EXPECT_FALSE(report.silence_due());
  report.from_program(0x99, ms(1000));
  // The deadline is absolute, not a remaining time: sent at 1000 ms plus one second gives 2000 ms.
  // The check is inclusive, so 1999 is too soon and 2000 reports.
  EXPECT_EQ(report.silence_due(), ms(2000));
  EXPECT_FALSE(report.check_silence(ms(1999)));
  EXPECT_EQ(report.check_silence(ms(2000)),
            "-- SILENCE: no reply 1 s after the line command (transmission 1); the program gives up at its third tick");
  EXPECT_FALSE(report.check_silence(ms(3000)));
  // Once told, the silence has no deadline any more, though the reply is still outstanding, as the
  // next call shows.
  EXPECT_FALSE(report.silence_due());
  // The delay still runs from the transmission at 1000 ms, so 2500 gives +1500.0 ms. The byte is
  // marked late rather than extra, because it is the first reply to that transmission.
  EXPECT_EQ(report.from_register(0x6F, ms(2500)), "← 6F o +1500.0 ms (late)");
}

// Under --strict the tap ends at each complaint the emulator ends at, so that
// a harness which only looks at the exit status sees the line go down. The
// register keeps silent: a byte after the line command is early however the
// tap's reads fall.
TEST(TapStrict, EndsAtTheFirstComplaint) {
  struct Case {
    const char* what;
    // False leaves the client's port settings alone, which is what the 9600 baud complaint is
    // about.
    bool configure;
    Bytes sent;
    // Only the text between the program's prefix and the stop message; the check below adds both.
    const char* complaint;
  };
  const Case cases[] = {
      {"unexpected byte", true, {0x41}, "unexpected byte 41 from the program"},
      {"early byte", true, {0x99, 0x20}, "byte 20 came before the reply to transmission 1"},
      {"port left at 9600", false, {0x99}, "the program's port settings differ from 4800 8N1 raw: 9600 baud"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own directory and processes, since a strict tap has ended by the time its
    // case is over. Destruction runs backwards: client, tap, register, then the directory they
    // use.
    TempDir dir;
    // The silent register must be ready before the tap starts, because the tap opens the COM2
    // entry that this process makes. The tap then serves COM1 to the client in the same directory.
    EmulatorProcess real({"--port", "2", "--silent-from", "1"}, dir.path());
    ASSERT_FALSE(real.wait_ready().empty()) << real.err();
    EmulatorProcess tap({"--strict", "--tap", (ports_dir(dir.path()) / "COM2").string()}, dir.path());
    ASSERT_FALSE(tap.wait_ready().empty()) << tap.err();
    SerialClient client(ports_dir(dir.path()) / "COM1", c.configure);
    client.send(c.sent);
    EXPECT_EQ(tap.wait_exit(), 3) << tap.err();
    // The two messages are matched as one string, so the stop must follow directly on the
    // complaint, with nothing printed between them.
    EXPECT_NE(tap.err().find("veresk-emu: " + std::string(c.complaint) + "\nveresk-emu: --strict: stopped"),
              std::string::npos)
        << tap.err();
  }
}

class Replay : public testing::Test {
 protected:
  // Each call replaces the same capture.log, so a test can hold one log at a time this way. The
  // stream is a temporary, closed at the end of its statement, so the text is on disk before the
  // path is returned.
  std::filesystem::path write(const std::string& text) {
    const auto path = dir_.path() / "capture.log";
    std::ofstream(path, std::ios::trunc) << text;
    return path;
  }
  TempDir dir_;
};

// Transmissions are counted by content, not by log line: 99 is 1, the 21 opening the next line is
// 2, and the bytes 41 to 58 spread over three lines are the 24 of frame 3. The 99 at 2 s is 4, and
// after the hang-up 99 and 20 are 5 and 6.
TEST_F(Replay, EachTransmissionGetsWhatFollowedItWithItsDelays) {
  const auto path = write(
      "+0.000100 -- device /dev/pts/3\n"
      "+0.500000 tx 55\n"                       // before any transmission: not played
      "+1.000000 rx 99\n"
      "+1.004300 tx 6f\n"
      "+1.100000 rx 21 41 42\n"                 // the font selector, and a frame begun
      "+1.200000 rx 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 51 52 53 54 55 56 57\n"
      "+1.250000 rx 58\n"
      "+1.252000 tx 15\n"
      "+1.312000 tx 6f 6f\n"                    // a split reply: both bytes, the second its extra
      "+2.000000 rx 99\n"                       // silent: nothing follows
      "+3.000000 -- hang-up\n"
      "+3.100000 rx 99 20\n");                  // a new device: counting goes on from 5
  const auto script = veresk_emu::load_replay(path.string());
  EXPECT_EQ(script.unplayed, 1u);
  EXPECT_EQ(script.transmissions, 6u);
  // The replies are keyed by transmission number, and one that got no answer has no entry at all.
  ASSERT_EQ(script.replies.size(), 2u);
  EXPECT_EQ(script.replies.at(1), (std::vector<TimedWrite>{{std::chrono::microseconds{4300}, 0x6F, true}}));
  // Delays are measured from the byte that completed the frame, at 1.250000: 1.252000 gives 2000
  // µs and 1.312000 gives 62000 µs. The flag is true for the first byte after the transmission and
  // false for those after it.
  EXPECT_EQ(script.replies.at(3), (std::vector<TimedWrite>{{std::chrono::microseconds{2000}, 0x15, true},
                                                           {std::chrono::microseconds{62000}, 0x6F, false},
                                                           {std::chrono::microseconds{62000}, 0x6F, false}}));
  EXPECT_TRUE(veresk_emu::replay_plan(script, 2).writes.empty()) << "the font selector had no reply";
  EXPECT_TRUE(veresk_emu::replay_plan(script, 4).writes.empty());
  EXPECT_TRUE(veresk_emu::replay_plan(script, 99).writes.empty()) << "beyond the capture: silent";
  // The plan is done at its last write, not at its first reply.
  EXPECT_EQ(veresk_emu::replay_plan(script, 3).done, std::chrono::microseconds{62000});
}

TEST_F(Replay, WhatIsNotALogIsRefusedWithItsLine) {
  // Each text breaks one rule of the format: a stray line, a time without six decimals, a byte of
  // one digit, no bytes, an unknown direction, trailing spaces, no leading plus sign.
  for (const char* bad : {"+1.000000 rx 99\nhello\n", "+1.0 rx 99\n", "+1.000000 rx 9\n", "+1.000000 rx\n",
                          "+1.000000 xx 99\n", "+1.000000 rx 99  \n", "1.000000 rx 99\n"}) {
    // Caught by hand rather than with EXPECT_THROW, because the message must also name the file
    // and go on to a line number.
    try {
      veresk_emu::load_replay(write(bad).string());
      ADD_FAILURE() << "taken: " << bad;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("capture.log:"), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(veresk_emu::load_replay((dir_.path() / "none").string()), std::runtime_error);
}

// One marked line and the next line command, then a font selector left
// unanswered: the replies in order.
Bytes short_job(const std::filesystem::path& port) {
  SerialClient client(port);
  // These are transmissions 1 to 3, the line command, the selector and the frame, and their three
  // replies come back together. The 99 below is then 4 and the 20 is 5, the numbers the fault
  // options of the next test count on.
  Bytes replies = client.send_line('!', frame_of("ABC"));
  client.send({0x99});
  // A missing reply becomes 0, so it shows up as a difference in the compared bytes instead of
  // ending the job here.
  replies.push_back(client.read_byte().value_or(0));
  client.send({0x20});
  EXPECT_FALSE(client.read_byte(milliseconds(300))) << "silent from transmission 5";
  return replies;
}

TEST_F(Replay, TheEmulatorsOwnLogPlaysBackItsFaults) {
  const auto log = dir_.path() / "emu.log";
  const auto port = ports_dir(dir_.path()) / "COM1";
  Bytes first;
  {
    // The faults are set by transmission number: the frame, number 3, is answered with 15, and
    // from number 5 on there is no answer.
    EmulatorProcess emulator({"--strict", "--log", log.string(), "--reply-at", "3=15", "--silent-from", "5"}, dir_.path());
    ASSERT_FALSE(emulator.wait_ready().empty()) << emulator.err();
    first = short_job(port);
    // The first emulator must be gone before the replay starts, since both serve COM1 in the same
    // directory, and its log is then complete.
    EXPECT_EQ(emulator.stop(), 0) << emulator.err();
  }
  EXPECT_EQ(first, (Bytes{0x6F, 0x6F, 0x15, 0x6F}));

  // No fault options are given here, so the 15 and the silence can come only from the log.
  EmulatorProcess replay({"--strict", "--replay", log.string()}, dir_.path());
  ASSERT_FALSE(replay.wait_ready().empty()) << replay.err();
  EXPECT_EQ(short_job(port), first);
  EXPECT_EQ(replay.stop(), 0) << replay.err();
}

// What --replay plays, told as the tap tells it: the replies timed, and the silence where
// the register went silent.
TEST_F(Replay, ItCanTellWhatItPlaysAsTheTapDoesSilencesIncluded) {
  // Transmission 1 has a reply after 4 ms and transmission 2 has none, which gives one timed reply
  // and one silence.
  const auto log = write("+1.000000 rx 99\n+1.004000 tx 6f\n+1.100000 rx 21\n");
  const auto report = dir_.path() / "replay.report";
  EmulatorProcess replay({"--replay", log.string(), "--decoded", "--report", report.string()}, dir_.path());
  ASSERT_FALSE(replay.wait_ready().empty()) << replay.err();
  SerialClient client(ports_dir(dir_.path()) / "COM1");
  client.send({0x99});
  EXPECT_EQ(client.read_byte(), 0x6F);
  client.send({0x21});
  // The fourth line comes only after a full second without a reply, so this waits for output
  // instead of reading at once.
  const auto lines = replay.wait_for_stdout_lines(4);
  ASSERT_EQ(lines.size(), 4u) << replay.out();
  EXPECT_EQ(lines[0], "→ 99 line command");
  // Only the start is compared, because the measured delay varies from run to run.
  EXPECT_TRUE(lines[1].starts_with("← 6F o +")) << lines[1];
  EXPECT_EQ(lines[2], "→ 21 font selector \"!\" (a marked line)");
  EXPECT_TRUE(lines[3].starts_with("-- SILENCE: no reply 1 s after the font selector (transmission 2)")) << lines[3];
  EXPECT_EQ(replay.stop(), 0) << replay.err();
  EXPECT_EQ(read_file(report), replay.out()) << "the report holds the same account";
  EXPECT_EQ(run_to_end({"--decoded"}, dir_.path()).status, 2) << "--decoded goes with --replay";
}

TEST_F(Replay, ABadLogIsExitStatusTwoBeforeAnythingIsServed) {
  const Finished run = run_to_end({"--replay", write("not a log\n").string()}, dir_.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("capture.log:1: not a line of a byte log"), std::string::npos) << run.err;
  // The port's entry must be absent too: the log is read before a port is offered, so no program
  // can connect to a replay that is about to fail.
  EXPECT_FALSE(std::filesystem::exists(ports_dir(dir_.path()) / "COM1"));
}

}  // namespace
}  // namespace emu_test

namespace emu_test {
namespace {

// What is no log of ours is refused at once, by its name: nothing follows a planted
// link, waits on a FIFO, reads a device to its end or takes a time it cannot hold.
TEST_F(Replay, WhatIsNoLogFileIsRefusedAtOnce) {
  // The link below points at this valid log, so its refusal can only be for being a link and not
  // for its content.
  const auto good = write("+1.000000 rx 99\n+1.004300 tx 6f\n");
  const auto at = [&](const char* name) { return dir_.path() / name; };
  // Opening a FIFO for reading normally blocks until a writer comes, and there is none, so a
  // loader that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink(good, at("link"));
  std::filesystem::create_directory(at("folder"));
  std::ofstream(at("large"));
  // One byte over the limit. Resizing sets the length without writing the content, so the file
  // need not fill 64 MiB of disk.
  std::filesystem::resize_file(at("large"), veresk_emu::max_replay_size + 1);
  const auto text = [&](const char* name, const char* content) {
    std::ofstream(at(name)) << content;
    return at(name);
  };
  // The overflow time of 9223372037 s is just past what a signed 64-bit count of nanoseconds
  // holds, about 9223372036.85 s. The escape case expects the control byte spelled out as \x1b, so
  // that a terminal showing the message does not act on it.
  const struct {
    std::filesystem::path path;
    const char* said;
  } cases[] = {
      {at("fifo"), "no plain file"},
      {at("link"), "no plain file"},
      {"/dev/zero", "no plain file"},
      {at("folder"), "no plain file"},
      {at("none"), "No such file"},
      {at("large"), "larger than 64 MiB"},
      {text("overflow", "+9223372037.000000 rx 99\n"), "overflow:1: not a line"},
      {text("negative", "+-1.00000 rx 99\n"), "negative:1: not a line"},
      {text("back", "+2.000000 rx 99\n+1.000000 tx 6f\n"), "back:2: the time goes back"},
      {text("escape", "+1.000000 rx 99\n\x1b[2J\n"), "escape:2: not a line of a byte log: \\x1b[2J"},
  };
  for (const auto& c : cases) {
    try {
      veresk_emu::load_replay(c.path.string());
      ADD_FAILURE() << "taken: " << c.path;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << c.path << ": " << error.what();
    }
  }
  EXPECT_EQ(veresk_emu::load_replay(good.string()).transmissions, 1u) << "a plain log is still read";
}

// A register's line of our own: a pty whose far end the test holds.
class RegisterPty {
 public:
  // O_CLOEXEC keeps the master out of the processes the tests start. If a child held a copy, Close
  // would not be the last close and the line would not go down.
  RegisterPty() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    // The slave can be opened only after grantpt and unlockpt, in that order.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("pty");
    // ptsname returns a static buffer that a later call may overwrite, so the name is copied into
    // the string.
    path_ = ::ptsname(master_);
    // Held open, so that the line keeps its settings between the tap's opens.
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~RegisterPty() {
    Close();
    if (slave_ >= 0) ::close(slave_);
  }
  void Close() {
    if (master_ >= 0) ::close(master_);
    // Makes a second Close harmless: the destructor calls it again after a test has, and by then
    // the number may belong to another descriptor.
    master_ = -1;
  }
  // Hangs up the terminal while the master stays open, unlike Close, where the far end itself
  // disappears.
  void HangUp() { ::ioctl(slave_, TIOCVHANGUP); }
  int master() const { return master_; }
  const std::string& path() const { return path_; }
  termios settings() const {
    // Zeroed first, so that a failed tcgetattr yields empty settings and not leftover stack
    // contents.
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  std::string lock() const { return platform::posix::LockFilePath(path_); }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

class TapSafety : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but TearDown still runs, so it has to cope
    // with a lock that was never made.
    if (::geteuid() != 0) GTEST_SKIP() << "plants lock files in /run/lock, as root would find them";
  }
  void TearDown() override {
    std::error_code error;
    // The error_code overload does not throw when the file is absent. For a symbolic link it
    // removes the link and not its target.
    std::filesystem::remove(line_.lock(), error);
  }
  TempDir dir_;
  RegisterPty line_;
};

TEST_F(TapSafety, APlantedLockFileNeitherFreezesItNorIsPrinted) {
  TempDir secrets;
  const auto secret = secrets.path() / "shadow";
  std::ofstream(secret) << "root:SECRET-HASH\n";
  // The test runs as root, which can read this file whatever its mode, so permissions alone would
  // not keep the text out of the output.
  std::filesystem::permissions(secret, std::filesystem::perms::owner_read);
  const struct {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(line_.lock().c_str(), 0644), 0); }},
      {"a link to a root-only file", [&] { std::filesystem::create_symlink(secret, line_.lock()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    const Finished run = run_to_end({"--tap", line_.path(), "--port", "2"}, dir_.path());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("which is no plain file"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("SECRET"), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::is_symlink(line_.lock()) || std::filesystem::is_fifo(line_.lock())) << "left in place";
    // The next case plants under the same name, and mkfifo and create_symlink both fail if
    // something is already there.
    std::filesystem::remove(line_.lock());
  }
}

TEST_F(TapSafety, EachSignalEndsItWithTheRegistersSettingsAsTheyWere) {
  termios before = line_.settings();
  // Chosen to differ from what the tap sets, 4800 baud and raw, so that settings left unrestored
  // would show.
  cfsetspeed(&before, B9600);
  before.c_lflag |= ICANON | ECHO;
  {
    const veresk_emu::FileDescriptor fd(::open(line_.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_EQ(::tcsetattr(fd.get(), TCSANOW, &before), 0);
  }
  // Read back, because the terminal driver may not store every requested flag as given; the
  // comparison is with what the line really held.
  before = line_.settings();
  // All three use the same line, so each pass also starts from the settings the previous tap put
  // back.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    EmulatorProcess tap({"--tap", line_.path(), "--port", "2"}, dir_.path());
    ASSERT_FALSE(tap.wait_ready().empty()) << tap.err();
    // The cast binds the returned temporary to a const reference, so its address can be taken; it
    // lives until the end of this statement.
    EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(line_.settings())), B4800) << "the tap sets its line";
    tap.send_signal(signal);
    EXPECT_EQ(tap.wait_exit(), 0) << tap.err();
    const termios after = line_.settings();
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_FALSE(std::filesystem::exists(line_.lock())) << "its lock went with it";
  }
}

// A problem report in two files: the byte log starts with what the tap ran on, and the
// decoded exchange goes to --report as it goes to standard output.
TEST_F(TapSafety, ItsLogStartsWithAHeaderAndTheExchangeGoesToTheReportToo) {
  const auto log = dir_.path() / "tap.log";
  const auto report = dir_.path() / "tap.report";
  {
    EmulatorProcess tap({"--tap", line_.path(), "--port", "2", "--log", log.string(), "--report", report.string()},
                        dir_.path());
    ASSERT_FALSE(tap.wait_ready().empty()) << tap.err();
    SerialClient client(ports_dir(dir_.path()) / "COM2");
    client.send({0x99});
    unsigned char byte = 0;
    pollfd ready{line_.master(), POLLIN, 0};
    // Waits at most 10 s for the byte to cross the tap, so that the blocking read below cannot
    // hang the test.
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    ASSERT_EQ(::read(line_.master(), &byte, 1), 1);
    EXPECT_EQ(byte, 0x99);
    // The letter o is 6F, the expected reply.
    ASSERT_EQ(::write(line_.master(), "o", 1), 1);
    EXPECT_EQ(client.read_byte(), 0x6F);
    // Both lines, the transmission and its reply, must be out before the tap is stopped, since the
    // report is compared with this output.
    EXPECT_EQ(tap.wait_for_stdout_lines(2).size(), 2u) << tap.out();
    EXPECT_EQ(tap.stop(), 0) << tap.err();
    const std::string header = read_file(log);
    for (const std::string& line : {std::string(" -- veresk-emu ") + VERESK_PROJECT_VERSION + " --tap\n",
                                    std::string(" -- date 20"), " -- register " + line_.path() + ": ",
                                    std::string(" -- kernel Linux "), std::string(" -- port COM2 -> /dev/pts/")}) {
      EXPECT_NE(header.find(line), std::string::npos) << line << " in\n" << header;
    }
    EXPECT_LT(header.find(" -- veresk-emu "), header.find(" rx 99")) << "the header comes first";
    // The header lines are skipped by the loader, so the count is just the one 99.
    EXPECT_EQ(veresk_emu::load_replay(log.string()).transmissions, 1u) << "and the log still plays back";
    const std::string decoded = read_file(report);
    EXPECT_NE(decoded.find("-- register " + line_.path()), std::string::npos) << decoded;
    // Contained rather than equal, because the report also carries header lines such as the
    // register's.
    EXPECT_NE(decoded.find(tap.out()), std::string::npos) << "the same account as on stdout:\n" << decoded;
    EXPECT_NE(decoded.find("→ 99 line command\n"), std::string::npos) << decoded;
  }
  // Without --tap or --replay there is no exchange to report, so the option alone is a usage
  // error, status 2.
  EXPECT_EQ(run_to_end({"--report", report.string()}, dir_.path()).status, 2) << "--report goes with --tap";
}

// Both as a pty's far end going and as the kernel hangs up an unplugged adapter's tty,
// after which a read gives end of file for ever.
TEST(TapGone, ARegisterThatGoesAwayEndsItWithAnError) {
  if (::geteuid() != 0) GTEST_SKIP() << "hanging up a tty (TIOCVHANGUP) is root's";
  for (const bool hang_up : {false, true}) {
    SCOPED_TRACE(hang_up ? "hung up" : "far end closed");
    TempDir dir;
    RegisterPty line;
    EmulatorProcess tap({"--tap", line.path(), "--port", "2"}, dir.path());
    ASSERT_FALSE(tap.wait_ready().empty()) << tap.err();
    if (hang_up) {
      line.HangUp();
    } else {
      line.Close();
    }
    const auto status = tap.wait_exit();
    // An empty status means the tap did not end within the wait, which is how endless reading at
    // end of file would show.
    ASSERT_TRUE(status) << "still running after its register went: " << tap.err();
    EXPECT_EQ(*status, 1) << tap.err();
    EXPECT_NE(tap.err().find(line.path()), std::string::npos) << tap.err();
  }
}

}  // namespace
}  // namespace emu_test
