// The real veresk-emu binary on a real pseudo-terminal, driven the way the
// program drives the register.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "harness.h"

namespace emu_test {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const Bytes ok_line = {0x6F, 0x6F, 0x6F};

class EndToEnd : public testing::Test {
 protected:
  fs::path port(int n = 1) const { return ports_dir(home_.path()) / ("COM" + std::to_string(n)); }

  // Starts veresk-emu and waits until its COMn is there. Strict unless the test is about
  // the complaints themselves: a complaint nobody asked for fails the test.
  enum class Complaints { fail, reported };
  EmulatorProcess& start(Args args = {}, Complaints complaints = Complaints::fail) {
    if (complaints == Complaints::fail) args.push_back("--strict");
    emulator_ = std::make_unique<EmulatorProcess>(args, home_.path());
    device_ = emulator_->wait_ready();
    EXPECT_FALSE(device_.empty()) << "no ready line; stderr:\n" << emulator_->err();
    return *emulator_;
  }

  // Stops it as a user would and checks that it went cleanly.
  void stop_cleanly() {
    EXPECT_EQ(emulator_->stop(), 0) << emulator_->err();
  }

  std::vector<std::string> lines_of(const std::string& text) const {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
  }

  std::vector<std::string> log_lines(const fs::path& log, std::string_view direction) const {
    std::vector<std::string> lines;
    std::string marker = " ";
    marker += direction;
    marker += ' ';
    for (const std::string& line : lines_of(read_file(log))) {
      if (line.find(marker) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  TempDir home_;
  std::unique_ptr<EmulatorProcess> emulator_;
  std::string device_;
};

Bytes sample_frame() {
  return frame_of(" 1              =1200.00");
}

// A whole line in one write, as a program that does not wait for each reply sends it.
Bytes sample_line_at_once() {
  Bytes line = {0x99, 0x20};
  const Bytes frame = sample_frame();
  line.insert(line.end(), frame.begin(), frame.end());
  return line;
}

TEST_F(EndToEnd, EntryPointsAtItsPtyWhileItRuns) {
  start();
  ASSERT_TRUE(fs::is_symlink(port()));
  EXPECT_EQ(fs::read_symlink(port()), device_);
  EXPECT_TRUE(fs::is_character_file(port()));
  EXPECT_NE(emulator_->err().find("veresk-emu: COM1 -> " + device_ + "\n"), std::string::npos);
  stop_cleanly();
  EXPECT_FALSE(fs::exists(fs::symlink_status(port())));
  EXPECT_NE(emulator_->err().find("veresk-emu: 0 lines, 0 transmissions, 0 unexpected bytes\n"),
            std::string::npos)
      << emulator_->err();
  EXPECT_EQ(emulator_->out(), "");
}

TEST_F(EndToEnd, PortOptionPicksTheName) {
  start({"--port", "7"});
  EXPECT_EQ(fs::read_symlink(port(7)), device_);
  EXPECT_FALSE(fs::exists(fs::symlink_status(port(1))));
  stop_cleanly();
  EXPECT_FALSE(fs::exists(fs::symlink_status(port(7))));
}

TEST_F(EndToEnd, StaleEntryIsReplaced) {
  fs::create_directories(ports_dir(home_.path()));
  fs::create_symlink("/dev/pts/987654", port());
  start();
  EXPECT_EQ(fs::read_symlink(port()), device_);
  SerialClient client(port());
  EXPECT_EQ(client.send_line(0x20, sample_frame()), ok_line);
  stop_cleanly();
  EXPECT_FALSE(fs::exists(fs::symlink_status(port())));
}

TEST_F(EndToEnd, UsersOwnEntryIsLeftAlone) {
  const fs::path dir = ports_dir(home_.path());
  struct Case {
    const char* what;
    std::function<void()> make;
    std::function<bool()> unchanged;
  };
  const Case cases[] = {
      {"mapping to a real device", [&] { fs::create_symlink("/dev/null", port()); },
       [&] { return fs::read_symlink(port()) == "/dev/null"; }},
      {"plain file", [&] { std::ofstream(port()) << "keep me"; },
       [&] { return read_file(port()) == "keep me"; }},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    c.make();
    const Finished run = run_to_end({}, home_.path());
    EXPECT_EQ(run.status, 2) << c.what;
    EXPECT_NE(run.err.find("veresk-emu: COM1 is taken: " + port().string()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("left alone"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(c.unchanged()) << c.what;
  }
}

TEST_F(EndToEnd, SecondEmulatorOnTheSamePortIsRefused) {
  start();
  const Finished second = run_to_end({}, home_.path());
  EXPECT_EQ(second.status, 2);
  EXPECT_NE(second.err.find("COM1 is taken"), std::string::npos) << second.err;
  EXPECT_EQ(fs::read_symlink(port()), device_);
  SerialClient client(port());
  EXPECT_EQ(client.send_line(0x20, sample_frame()), ok_line);
  stop_cleanly();
}

TEST_F(EndToEnd, PrintsTheSampleLine) {
  start();
  SerialClient client(port());
  EXPECT_EQ(client.send_line(0x20, sample_frame()), ok_line);
  EXPECT_EQ(emulator_->wait_for_stdout_lines(1), std::vector<std::string>{" | 1              =1200.00"});
  stop_cleanly();
  EXPECT_NE(emulator_->err().find("veresk-emu: 1 lines, 3 transmissions, 0 unexpected bytes"),
            std::string::npos);
}

TEST_F(EndToEnd, FourteenLineReceipt) {
  struct PrintedLine {
    unsigned char font;
    std::string frame;
    std::string printed;
  };
  const std::vector<PrintedLine> receipt = {
      {0x2A, "", " |"},
      {0xD7, "\x17\x05\x0A N 1234", " |ЧЕК N 1234"},
      {0x20, " 1              =1200.00", " | 1              =1200.00"},
      {0x21, "\x08\x12\x0E\x03\x0E =1200.00", "!|ИТОГО =1200.00"},
      // "Спасибо" as the program sends it: the small letters up to "п" fall
      // on space and signs in the register's table.
      {0xD1, "\x11\x2F\x20\xF1\x28\x21\x2E", " |С/ с(!."},
      {0xA8, "\xA8\x2B\x2A\x20 \xB8\x26", " |Ё+*  ё&"},
      {0x3F, "?\x98?", " |?\uFFFD?"},
      {0x41, "A\xC0\xEF", " |AАп"},
      {0x31, "123456789012345678901234", " |123456789012345678901234"},
      {0x78, "x\xA0", " |x\u00A0"},
      {0xB9, "\xB9 5", " |№ 5"},
      {0x54, "TOTAL: 12.50", " |TOTAL: 12.50"},
      {0x1F, std::string("\x1F\x00\x1F", 3), " |ЯАЯ"},
      {0x3D, "           =0.00", " |           =0.00"},
  };
  ASSERT_EQ(receipt.size(), 14u);
  start();
  SerialClient client(port());
  std::vector<std::string> expected;
  for (const PrintedLine& line : receipt) {
    EXPECT_EQ(client.send_line(line.font, frame_of(line.frame)), ok_line) << line.printed;
    expected.push_back(line.printed);
  }
  EXPECT_EQ(emulator_->wait_for_stdout_lines(14), expected);
  stop_cleanly();
  // A well-behaved program gets no complaint: the ready line and the summary only.
  EXPECT_EQ(lines_of(emulator_->err()),
            (std::vector<std::string>{"veresk-emu: COM1 -> " + device_,
                                      "veresk-emu: 14 lines, 42 transmissions, 0 unexpected bytes"}));
}

TEST_F(EndToEnd, PortCanBeClosedAndReopenedBetweenJobs) {
  start();
  for (int job = 0; job < 3; ++job) {
    SerialClient client(port());
    EXPECT_EQ(client.send_line(0x20, sample_frame()), ok_line) << "job " << job;
  }
  EXPECT_EQ(emulator_->wait_for_stdout_lines(3).size(), 3u);
  stop_cleanly();
}

TEST_F(EndToEnd, ReplyAtChangesThoseRepliesOnly) {
  start({"--reply-at", "2=15", "--reply-at=6=00"});
  SerialClient client(port());
  EXPECT_EQ(client.send_line(0x20, sample_frame()), (Bytes{0x6F, 0x15, 0x6F}));
  EXPECT_EQ(client.send_line(0x20, sample_frame()), (Bytes{0x6F, 0x6F, 0x00}));
  EXPECT_EQ(client.send_line(0x20, sample_frame()), ok_line);
  stop_cleanly();
}

TEST_F(EndToEnd, SilentFromStopsReplying) {
  const fs::path log = home_.path() / "log.txt";
  start({"--silent-from", "3", "--log", log.string()});
  SerialClient client(port());
  EXPECT_EQ(client.transmit(Bytes{0x99}), 0x6F);
  EXPECT_EQ(client.transmit(Bytes{0x20}), 0x6F);
  client.send(sample_frame());
  client.send(Bytes{0x99});
  // The frame printing shows the emulator has the frame; the summary at the
  // end shows it took the next line command too.
  EXPECT_EQ(emulator_->wait_for_stdout_lines(1).size(), 1u);
  stop_cleanly();
  EXPECT_NE(emulator_->err().find("1 lines, 4 transmissions"), std::string::npos) << emulator_->err();
  EXPECT_EQ(log_lines(log, "tx").size(), 2u) << read_file(log);
}

TEST_F(EndToEnd, SplitRepliesComeInTwoWrites) {
  const fs::path log = home_.path() / "log.txt";
  start({"--split", "30", "--split-byte", "55", "--log", log.string()});
  SerialClient client(port());
  client.send(Bytes{0x99});
  EXPECT_EQ(client.read(2), (Bytes{0x6F, 0x55}));
  client.send(Bytes{0x20});
  EXPECT_EQ(client.read(2), (Bytes{0x6F, 0x55}));
  stop_cleanly();
  const auto tx = log_lines(log, "tx");
  ASSERT_EQ(tx.size(), 4u) << read_file(log);
  EXPECT_TRUE(tx[0].ends_with(" tx 6f") && tx[1].ends_with(" tx 55")) << read_file(log);
}

TEST_F(EndToEnd, CaptureHoldsEveryReceivedByte) {
  const fs::path capture = home_.path() / "capture.bin";
  start({"--capture", capture.string()}, Complaints::reported);
  SerialClient client(port());
  Bytes sent = {0x00, 0x41, 0xFF};  // unexpected, so unanswered, but captured
  client.send(sent);
  // Every byte value once, in frames.
  for (int first = 0; first < 256; first += 24) {
    Bytes frame;
    for (int b = first; b < first + 24; ++b) frame.push_back(static_cast<unsigned char>(b % 256));
    EXPECT_EQ(client.send_line(0x2A, frame), ok_line);
    sent.push_back(0x99);
    sent.push_back(0x2A);
    sent.insert(sent.end(), frame.begin(), frame.end());
  }
  // The last reply came after the last byte was read, and so captured.
  const std::string content = read_file(capture);
  EXPECT_EQ(Bytes(content.begin(), content.end()), sent);
  stop_cleanly();
}

TEST_F(EndToEnd, EachStopSignalEndsCleanly) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    start();
    SerialClient client(port());
    EXPECT_EQ(client.send_line(0x20, sample_frame()), ok_line);
    emulator_->send_signal(signal);
    EXPECT_EQ(emulator_->wait_exit(), 0) << "signal " << signal;
    EXPECT_NE(emulator_->err().find("veresk-emu: 1 lines, 3 transmissions, 0 unexpected bytes\n"),
              std::string::npos)
        << emulator_->err();
    EXPECT_FALSE(fs::exists(fs::symlink_status(port()))) << "signal " << signal;
  }
}

TEST_F(EndToEnd, UnexpectedBytesAreCountedReportedAndUnanswered) {
  const fs::path log = home_.path() / "log.txt";
  start({"--log", log.string()}, Complaints::reported);
  SerialClient client(port());
  client.send(Bytes{0x41, 0x42, 0x6F});
  EXPECT_EQ(client.send_line(0x20, sample_frame()), ok_line);
  stop_cleanly();
  const std::string& err = emulator_->err();
  EXPECT_NE(err.find("unexpected byte 41 where a line command (99) was expected, before line 1"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("3 unexpected bytes in a row before line 1: 41 42 6f"), std::string::npos) << err;
  EXPECT_NE(err.find("1 lines, 3 transmissions, 3 unexpected bytes"), std::string::npos) << err;
  EXPECT_EQ(log_lines(log, "tx").size(), 3u) << read_file(log);
}

TEST_F(EndToEnd, ManyUnexpectedBytesGiveAShortReport) {
  start({}, Complaints::reported);
  SerialClient client(port());
  for (int burst = 0; burst < 100; ++burst) {
    client.send(Bytes(50, 0x41));
    EXPECT_EQ(client.send_line(0x20, sample_frame()), ok_line);
  }
  stop_cleanly();
  EXPECT_NE(emulator_->err().find("100 lines, 300 transmissions, 5000 unexpected bytes"), std::string::npos);
  EXPECT_LT(lines_of(emulator_->err()).size(), 60u) << emulator_->err();
}

TEST_F(EndToEnd, BytesSentBeforeTheReplyAreNoted) {
  start({}, Complaints::reported);
  SerialClient client(port());
  // The program must wait for each reply instead.
  client.send(sample_line_at_once());
  EXPECT_EQ(client.read(3), ok_line);
  EXPECT_EQ(emulator_->wait_for_stdout_lines(1).size(), 1u);
  stop_cleanly();
  EXPECT_NE(emulator_->err().find("came before the reply to transmission"), std::string::npos)
      << emulator_->err();
  EXPECT_TRUE(std::regex_search(emulator_->err(), std::regex("1 lines, 3 transmissions, 0 unexpected bytes, "
                                                             "[0-9]+ early bytes\n")))
      << emulator_->err();
}

TEST_F(EndToEnd, PortLeftAtItsFreshSettingsIsReported) {
  start({}, Complaints::reported);
  SerialClient client(port(), /*configure=*/false);
  EXPECT_EQ(client.send_line(0x20, sample_frame()), ok_line);
  EXPECT_TRUE(emulator_->wait_for_stderr("port settings differ from 4800 8N1 raw: 9600 baud"))
      << emulator_->err();
  stop_cleanly();
}

// Each kind of complaint, under --strict: said, left unanswered, and the end of the run,
// so that a harness which looks at nothing else still sees the line go down.
TEST_F(EndToEnd, StrictEndsAtTheFirstComplaint) {
  struct Case {
    const char* what;
    bool configure;
    Bytes sent;
    const char* complaint;
  };
  const Case cases[] = {
      {"unexpected byte", true, {0x41}, "unexpected byte 41 where a line command (99) was expected, before line 1"},
      {"early byte", true, {0x99, 0x20}, "byte 20 came before the reply to transmission 1 was sent"},
      {"port left at 9600", false, {0x99}, "port settings differ from 4800 8N1 raw: 9600 baud"},
  };
  for (const Case& c : cases) {
    start();
    SerialClient client(port(), c.configure);
    client.send(c.sent);
    EXPECT_TRUE(client.wait_for(POLLIN) & POLLHUP) << c.what;
    EXPECT_EQ(emulator_->wait_exit(), 3) << c.what << ": " << emulator_->err();
    EXPECT_NE(emulator_->err().find("veresk-emu: " + std::string(c.complaint) + "\nveresk-emu: --strict: stopped"),
              std::string::npos)
        << emulator_->err();
    EXPECT_FALSE(fs::exists(fs::symlink_status(port()))) << c.what;
  }
}

// For a register whose split replies make the program run ahead: early bytes are said
// and served, anything else still ends the run.
TEST_F(EndToEnd, AllowEarlyLetsOnlyEarlyBytesPass) {
  start({"--allow-early"});
  SerialClient client(port());
  client.send(sample_line_at_once());
  EXPECT_EQ(client.read(3), ok_line);
  client.send(Bytes{0x41});
  EXPECT_TRUE(client.wait_for(POLLIN) & POLLHUP);
  EXPECT_EQ(emulator_->wait_exit(), 3) << emulator_->err();
  EXPECT_NE(emulator_->err().find("came before the reply to transmission 1"), std::string::npos) << emulator_->err();
  EXPECT_NE(emulator_->err().find("unexpected byte 41 where a line command (99) was expected, before line 2\n"
                                  "veresk-emu: --strict: stopped"),
            std::string::npos)
      << emulator_->err();
}

TEST_F(EndToEnd, HangUpIsSeenOnTheProgramsSide) {
  start({"--hangup-after", "3"});
  SerialClient client(port());
  EXPECT_EQ(client.send_line(0x20, sample_frame()), ok_line);
  EXPECT_TRUE(client.wait_for(POLLIN) & POLLHUP);
  EXPECT_TRUE(emulator_->wait_for_stderr("COM1 hung up after transmission 3; no device until veresk-emu stops"));
  // Like an unplugged adapter: the name stays, the device is gone.
  EXPECT_TRUE(fs::is_symlink(port()));
  EXPECT_FALSE(fs::exists(port()));
  stop_cleanly();
  EXPECT_FALSE(fs::exists(fs::symlink_status(port())));
  EXPECT_NE(emulator_->err().find("1 lines, 3 transmissions"), std::string::npos);
}

TEST_F(EndToEnd, HangUpInTheMiddleOfALine) {
  start({"--hangup-after", "1"});
  SerialClient client(port());
  EXPECT_EQ(client.transmit(Bytes{0x99}), 0x6F);
  EXPECT_TRUE(client.wait_for(POLLIN) & POLLHUP);
  stop_cleanly();
  EXPECT_NE(emulator_->err().find("0 lines, 1 transmissions"), std::string::npos) << emulator_->err();
}

TEST_F(EndToEnd, DeviceComesBackUnderTheSameName) {
  start({"--hangup-after", "3", "--return-after", "200"});
  {
    SerialClient client(port());
    EXPECT_EQ(client.send_line(0x20, sample_frame()), ok_line);
    EXPECT_TRUE(client.wait_for(POLLIN) & POLLHUP);
  }
  const std::string second_device = emulator_->wait_ready(2);
  ASSERT_FALSE(second_device.empty()) << emulator_->err();
  EXPECT_EQ(fs::read_symlink(port()), second_device);
  SerialClient client(port());
  EXPECT_EQ(client.send_line(0x2A, frame_of("")), ok_line);
  EXPECT_EQ(client.send_line(0x20, sample_frame()), ok_line);
  EXPECT_EQ(emulator_->wait_for_stdout_lines(3).size(), 3u);
  stop_cleanly();
  EXPECT_FALSE(fs::exists(fs::symlink_status(port())));
  EXPECT_NE(emulator_->err().find("3 lines, 9 transmissions"), std::string::npos) << emulator_->err();
}

TEST_F(EndToEnd, FloodAfterAReplyThenServesOn) {
  constexpr std::size_t flood = 100'000;
  start({"--flood", std::to_string(flood) + "@1"});
  SerialClient client(port());
  EXPECT_EQ(client.transmit(Bytes{0x99}), 0x6F);
  const Bytes garbage = client.read(flood);
  EXPECT_EQ(garbage.size(), flood);
  EXPECT_EQ(std::count(garbage.begin(), garbage.end(), 0x6F), 0);
  EXPECT_EQ(client.transmit(Bytes{0x20}), 0x6F);
  EXPECT_EQ(client.transmit(sample_frame()), 0x6F);
  stop_cleanly();
}

TEST_F(EndToEnd, FloodNobodyReadsDoesNotBlockTheEmulator) {
  // Far more than the pty holds, so the emulator must wait for room.
  constexpr std::size_t flood = 400'000;
  start({"--flood", std::to_string(flood)}, Complaints::reported);  // a whole line in one write
  SerialClient client(port());
  client.send(sample_line_at_once());
  // Served while its own output is stuck.
  EXPECT_EQ(emulator_->wait_for_stdout_lines(1), std::vector<std::string>{" | 1              =1200.00"});
  const Bytes received = client.read(flood + 3);
  EXPECT_EQ(received.size(), flood + 3);
  EXPECT_EQ(std::count(received.begin(), received.end(), 0x6F), 3);
  stop_cleanly();
}

// Lower bounds only: however busy the machine, a reply can't come early.
// Within a line --wire may take back its own and the pty's lateness from one
// transmission to the next, so only the first reply and the whole line have
// a floor of their own.
TEST_F(EndToEnd, WireAndDelayHoldRepliesBack) {
  struct Case {
    Args args;
    std::chrono::microseconds first_reply;  // line command: 1 byte in, 1 out
    std::chrono::microseconds whole_line;   // 26 bytes in, 3 out
  };
  constexpr auto byte_at_1200 = 8333us;
  const Case cases[] = {
      {{"--wire", "--baud", "1200"}, 2 * byte_at_1200, 29 * byte_at_1200},
      {{"--delay", "150"}, 150ms, 3 * 150ms},
      {{"--wire", "--baud", "1200", "--delay", "100"}, 100ms + 2 * byte_at_1200, 3 * 100ms + 29 * byte_at_1200},
  };
  for (const Case& c : cases) {
    start(c.args);
    const bool at_1200 = std::find(c.args.begin(), c.args.end(), "1200") != c.args.end();
    SerialClient client(port(), true, at_1200 ? B1200 : B4800);
    const auto sent = Clock::now();
    EXPECT_EQ(client.transmit(Bytes{0x99}), 0x6F);
    EXPECT_GE(Clock::now() - sent, c.first_reply) << c.args[0];
    EXPECT_EQ(client.transmit(Bytes{0x20}), 0x6F);
    EXPECT_EQ(client.transmit(sample_frame()), 0x6F);
    EXPECT_GE(Clock::now() - sent, c.whole_line) << c.args[0];
    stop_cleanly();
  }
}

TEST_F(EndToEnd, LogShowsEveryByteWithTimeAndDirection) {
  const fs::path log = home_.path() / "log.txt";
  start({"--log", log.string()}, Complaints::reported);
  SerialClient client(port());
  client.send(Bytes{0x41});
  EXPECT_EQ(client.send_line(0x20, sample_frame()), ok_line);
  stop_cleanly();

  const std::regex format(R"(\+(\d+\.\d{6}) (rx|tx|--)( [0-9a-f]{2})+|\+(\d+\.\d{6}) -- .*)");
  std::string rx_hex;
  std::string tx_hex;
  double last = 0;
  for (const std::string& line : lines_of(read_file(log))) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, format)) << line;
    const double at = std::stod(line.substr(1));
    EXPECT_GE(at, last) << line;
    last = at;
    if (line.find(" rx ") != std::string::npos) rx_hex += line.substr(line.find(" rx ") + 3);
    if (line.find(" tx ") != std::string::npos) tx_hex += line.substr(line.find(" tx ") + 3);
  }
  Bytes sent = {0x41, 0x99, 0x20};
  const Bytes frame = sample_frame();
  sent.insert(sent.end(), frame.begin(), frame.end());
  std::string sent_hex;
  for (const unsigned char byte : sent) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", byte);
    sent_hex += hex;
  }
  EXPECT_EQ(rx_hex, sent_hex);
  EXPECT_EQ(tx_hex, " 6f 6f 6f");
}

TEST_F(EndToEnd, LogToStderr) {
  start({"--log", "-"});
  SerialClient client(port());
  EXPECT_EQ(client.transmit(Bytes{0x99}), 0x6F);
  EXPECT_TRUE(emulator_->wait_for_stderr(" rx 99"));
  EXPECT_TRUE(emulator_->wait_for_stderr(" tx 6f"));
  stop_cleanly();
}

TEST_F(EndToEnd, BadOptionsAreRefusedBeforeAnythingIsMade) {
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"--bogus"}, "unknown option \"--bogus\""},
      {{"--port", "0"}, "--port: \"0\" is not a port number from 1 to 255"},
      {{"--reply-at", "7"}, "--reply-at: \"7\" is not N=HH"},
      {{"--return-after", "10"}, "--return-after needs --hangup-after"},
      {{"--log", (fs::path("/nonexistent") / "dir" / "log").string()}, "cannot open /nonexistent/dir/log"},
      {{"--capture", "/nonexistent/cap"}, "cannot open /nonexistent/cap"},
  };
  for (const auto& [args, message] : cases) {
    const Finished run = run_to_end(args, home_.path());
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.err.rfind("veresk-emu: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(ports_dir(home_.path()))) << args[0];
  }
}

TEST_F(EndToEnd, HelpPrintsUsage) {
  const Finished run = run_to_end({"--help"}, home_.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("Usage: veresk-emu", 0), 0u);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(fs::exists(ports_dir(home_.path())));
}

}  // namespace
}  // namespace emu_test
