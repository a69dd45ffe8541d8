#include "register_protocol.h"

#include "charset.h"

namespace veresk_emu {

std::optional<Event> RegisterProtocol::accept(unsigned char byte) {
  switch (stage_) {
    case Stage::line_command:
      if (byte != line_command_byte) {
        ++unexpected_;
        Event event;
        event.kind = Event::Kind::unexpected;
        event.byte = byte;
        return event;
      }
      stage_ = Stage::font_selector;
      return complete(Stage::line_command);
    case Stage::font_selector:
      font_ = byte;
      filled_ = 0;
      stage_ = Stage::frame;
      return complete(Stage::font_selector);
    case Stage::frame:
      frame_[filled_++] = byte;
      if (filled_ < frame_size) return std::nullopt;
      stage_ = Stage::line_command;
      ++lines_;
      Event event = complete(Stage::frame);
      event.line = Line{font_, frame_};
      return event;
  }
  return std::nullopt;
}

std::vector<Event> RegisterProtocol::feed(std::span<const unsigned char> bytes) {
  std::vector<Event> events;
  for (const unsigned char byte : bytes) {
    if (auto event = accept(byte)) events.push_back(std::move(*event));
  }
  return events;
}

void RegisterProtocol::restart() {
  stage_ = Stage::line_command;
  filled_ = 0;
}

Event RegisterProtocol::complete(Stage stage) {
  Event event;
  event.stage = stage;
  event.number = ++transmissions_;
  return event;
}

std::string format_line(const Line& line) {
  std::size_t length = line.frame.size();
  while (length > 0 && line.frame[length - 1] == 0x20) --length;
  std::string text = line.marked() ? "!|" : " |";
  text += decode_frame(std::span{line.frame.data(), length});
  return text;
}

}  // namespace veresk_emu
