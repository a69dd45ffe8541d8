#include "tap_report.h"

#include <cstdio>

#include "charset.h"
#include "reply_plan.h"
#include "words.h"

namespace veresk_emu {
namespace {

std::string upper_hex(unsigned char byte) {
  std::string text = hex_byte(byte);
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string shown(unsigned char byte) {
  if (byte > 0x20 && byte < 0x7F) return std::string(1, static_cast<char>(byte));
  return {};
}

std::string milliseconds(Duration span) {
  char text[32];
  std::snprintf(text, sizeof text, "+%.1f ms", std::chrono::duration<double, std::milli>(span).count());
  return text;
}

std::string stage_name(Stage stage) {
  switch (stage) {
    case Stage::line_command: return tr("line command");
    case Stage::font_selector: return tr("font selector");
    case Stage::frame: return tr("frame");
  }
  return "?";
}

}  // namespace

std::optional<std::string> TapReport::from_program(unsigned char byte, Duration at) {
  const auto event = protocol_.accept(byte);
  if (!event) return std::nullopt;
  if (event->kind == Event::Kind::unexpected) {
    return "→ " + fill("{1} unexpected: a line command (99) was expected", {upper_hex(byte)});
  }
  last_stage_ = event->stage;
  last_number_ = event->number;
  last_end_ = at;
  awaiting_ = true;
  silence_said_ = false;
  switch (event->stage) {
    case Stage::line_command:
      return "→ " + upper_hex(byte) + " " + stage_name(Stage::line_command);
    case Stage::font_selector:
      return "→ " + upper_hex(byte) + " " + stage_name(Stage::font_selector) + " \"" + decode_frame(std::span{&byte, 1}) + "\"" +
             (byte == marked_font ? tr(" (a marked line)") : "");
    case Stage::frame:
      return "→ " + stage_name(Stage::frame) + " \"" + decode_frame(event->line->frame) + "\"";
  }
  return std::nullopt;
}

std::string TapReport::from_register(unsigned char byte, Duration at) {
  std::string line = "← " + upper_hex(byte);
  if (const std::string c = shown(byte); !c.empty()) line += " " + c;
  if (last_number_ == 0) return line + tr(" (before any transmission)");
  line += " " + milliseconds(at - last_end_);
  if (!awaiting_) return line + fill(" (extra: the {1} had its reply)", {stage_name(last_stage_)});
  awaiting_ = false;
  if (silence_said_) line += tr(" (late)");
  if (byte != acknowledgement) {
    line += fill(" WRONG REPLY to the {1}: not 6F o", {stage_name(last_stage_)});
    if (last_stage_ == Stage::frame) line += tr(" (the job ends here unless it was the last line)");
  }
  return line;
}

std::optional<Duration> TapReport::silence_due() const {
  if (!awaiting_ || silence_said_) return std::nullopt;
  return last_end_ + silence;
}

std::optional<std::string> TapReport::check_silence(Duration now) {
  const auto due = silence_due();
  if (!due || now < *due) return std::nullopt;
  silence_said_ = true;
  return "-- " + fill("SILENCE: no reply 1 s after the {1} (transmission {2}); the program gives up at its third tick",
                      {stage_name(last_stage_), std::to_string(last_number_)});
}

}  // namespace veresk_emu
