#include "replay.h"

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "fd_io.h"
#include "register_protocol.h"
#include "words.h"

namespace veresk_emu {
namespace {

// A log covers a run of the tool; more than this is no time it wrote.
constexpr long long max_seconds = 1'000'000'000;

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

struct LogLine {
  Duration at{};
  std::string_view kind;  // "rx", "tx" or "--"
  std::vector<unsigned char> bytes;
};

std::optional<unsigned char> hex_pair(std::string_view text) {
  unsigned value = 0;
  if (text.size() != 2) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + 2, value, 16);
  if (error != std::errc{} || end != text.data() + 2) return std::nullopt;
  return static_cast<unsigned char>(value);
}

// "+S.UUUUUU rx HH HH ..." or "+S.UUUUUU -- what"
std::optional<LogLine> parse_line(std::string_view text) {
  if (!text.starts_with('+')) return std::nullopt;
  text.remove_prefix(1);
  const auto dot = text.find('.');
  const auto space = text.find(' ');
  if (dot == std::string_view::npos || space == std::string_view::npos || dot > space || space - dot != 7) return std::nullopt;
  long long seconds = 0, micros = 0;
  if (!all_digits(text.substr(0, dot)) || !all_digits(text.substr(dot + 1, space - dot - 1)) || dot > 10) return std::nullopt;
  std::from_chars(text.data(), text.data() + dot, seconds);
  std::from_chars(text.data() + dot + 1, text.data() + space, micros);
  if (seconds >= max_seconds) return std::nullopt;
  LogLine line;
  line.at = std::chrono::seconds{seconds} + std::chrono::microseconds{micros};
  text.remove_prefix(space + 1);
  line.kind = text.substr(0, 2);
  if (line.kind == "--") return line;
  if (line.kind != "rx" && line.kind != "tx") return std::nullopt;
  text.remove_prefix(2);
  while (!text.empty()) {
    if (text.front() != ' ') return std::nullopt;
    const auto byte = hex_pair(text.substr(1, 2));
    if (!byte) return std::nullopt;
    line.bytes.push_back(*byte);
    text.remove_prefix(std::min<std::size_t>(3, text.size()));
  }
  if (line.bytes.empty()) return std::nullopt;
  return line;
}

}  // namespace

ReplayScript parse_replay(std::string_view all, const std::string& name) {
  ReplayScript script;
  RegisterProtocol protocol;
  unsigned long current = 0;
  Duration completed_at{};
  Duration last{};
  for (unsigned long number = 1; !all.empty(); ++number) {
    const auto end = all.find('\n');
    std::string_view text = all.substr(0, end);
    all.remove_prefix(end == std::string_view::npos ? all.size() : end + 1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) continue;
    const auto line = parse_line(text);
    const std::string where = name + ":" + std::to_string(number) + ": ";
    if (!line) throw std::runtime_error(where + fill("not a line of a byte log: {1}", {printable(text.substr(0, 60))}));
    if (line->at < last) throw std::runtime_error(where + fill("the time goes back: {1}", {printable(text.substr(0, 60))}));
    last = line->at;
    if (line->kind == "--") {
      // A new device takes up no half-received line, as the register itself.
      if (text.find(" -- hang-up") != std::string_view::npos) protocol.restart();
      continue;
    }
    if (line->kind == "rx") {
      for (const unsigned char byte : line->bytes) {
        const auto event = protocol.accept(byte);
        if (!event || event->kind != Event::Kind::transmission) continue;
        current = event->number;
        completed_at = line->at;
      }
      continue;
    }
    if (current == 0) {
      script.unplayed += line->bytes.size();
      continue;
    }
    auto& writes = script.replies[current];
    for (const unsigned char byte : line->bytes) {
      writes.push_back({line->at - completed_at, byte, writes.empty()});
    }
  }
  script.transmissions = protocol.transmissions();
  return script;
}

ReplayScript load_replay(const std::string& path) {
  int error = 0;
  const auto text = read_small_file(path, max_replay_size + 1, &error);
  if (!text) {
    throw std::runtime_error(fill("cannot read {1}: {2}", {printable(path), error < 0 ? tr("no plain file (a link, a FIFO, a device or a folder)")
                                                                                    : std::string(std::strerror(error))}));
  }
  if (text->size() > max_replay_size) {
    throw std::runtime_error(
        fill("{1} is larger than {2} MiB, no log of ours", {printable(path), std::to_string(max_replay_size >> 20)}));
  }
  return parse_replay(*text, printable(path));
}

ReplyPlan replay_plan(const ReplayScript& script, unsigned long number) {
  ReplyPlan plan;
  const auto it = script.replies.find(number);
  if (it == script.replies.end()) return plan;
  plan.writes = it->second;
  plan.done = plan.writes.back().after;
  return plan;
}

}  // namespace veresk_emu
