#pragma once

#include <optional>
#include <string>

#include "fd_io.h"
#include "register_protocol.h"

namespace veresk_emu {

// The tap's stdout lines, one for each thing seen on the line:
//   → 99 line command
//   → 21 font selector "!"
//   → frame " 1              =1200.00 "
//   ← 6F o +4.3 ms
// with wrong replies, extra bytes, late replies and silences marked.
class TapReport {
 public:
  // A byte from the program, through the register's own decoder. A line
  // when it completed a transmission or broke the protocol.
  std::optional<std::string> from_program(unsigned char byte, Duration at);
  // A byte from the register.
  std::string from_register(unsigned char byte, Duration at);
  // A line when the transmission has waited `silence` for its reply; once.
  std::optional<std::string> check_silence(Duration now);
  // When check_silence next has something to say; nothing while no reply is awaited.
  std::optional<Duration> silence_due() const;

  const RegisterProtocol& protocol() const { return protocol_; }

  static constexpr Duration silence = std::chrono::seconds{1};

 private:
  RegisterProtocol protocol_;
  Stage last_stage_ = Stage::frame;
  unsigned long last_number_ = 0;
  Duration last_end_{};
  bool awaiting_ = false;    // no byte from the register since the last transmission
  bool silence_said_ = false;
};

}  // namespace veresk_emu
