#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veresk_emu {

inline constexpr unsigned char line_command_byte = 0x99;
inline constexpr unsigned char marked_font = 0x21;  // "!"
inline constexpr std::size_t frame_size = 24;

enum class Stage { line_command, font_selector, frame };

struct Line {
  unsigned char font = 0;
  std::array<unsigned char, frame_size> frame{};

  bool marked() const { return font == marked_font; }
  bool operator==(const Line&) const = default;
};

struct Event {
  enum class Kind { transmission, unexpected };
  Kind kind = Kind::transmission;
  Stage stage = Stage::line_command;  // transmission: the one just completed
  unsigned long number = 0;           // transmission: counted from 1 over the run
  unsigned char byte = 0;             // unexpected: the byte itself
  std::optional<Line> line;           // set when a frame completed

  bool operator==(const Event&) const = default;
};

// The register's side of the exchange, as a pure state machine: bytes in,
// events out. Replies and timing are someone else's business.
class RegisterProtocol {
 public:
  // An event when the byte completes a transmission or is unexpected;
  // nothing while a frame is still filling.
  std::optional<Event> accept(unsigned char byte);
  std::vector<Event> feed(std::span<const unsigned char> bytes);

  // A new device: whatever was half received is gone. Counters go on.
  void restart();

  Stage expecting() const { return stage_; }
  unsigned long transmissions() const { return transmissions_; }
  unsigned long lines() const { return lines_; }
  unsigned long unexpected() const { return unexpected_; }

 private:
  Event complete(Stage stage);

  Stage stage_ = Stage::line_command;
  unsigned char font_ = 0;
  std::array<unsigned char, frame_size> frame_{};
  std::size_t filled_ = 0;
  unsigned long transmissions_ = 0;
  unsigned long lines_ = 0;
  unsigned long unexpected_ = 0;
};

// The stdout line for a printed line, without the newline: a marker column
// ("!" for a "!" line, else a space), "|", then the text as printed with the
// trailing fill spaces trimmed.
std::string format_line(const Line& line);

}  // namespace veresk_emu
