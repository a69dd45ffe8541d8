#include <algorithm>
#include <cstdio>

#include "fd_io.h"
#include "port_check.h"
#include "words.h"

namespace veresk_emu {
namespace {

const char* level_name(Finding::Level level) {
  switch (level) {
    case Finding::Level::ok: return "ok";
    case Finding::Level::note: return "note";
    case Finding::Level::problem: return "problem";
  }
  return "?";
}

// The level as a reader of the text is told it; the JSON keeps the names above.
std::string level_word(Finding::Level level) {
  switch (level) {
    case Finding::Level::ok: return tr("ok");
    case Finding::Level::note: return tr("note");
    case Finding::Level::problem: return tr("problem");
  }
  return "?";
}

// Columns on a terminal: a character of UTF-8 counts once, however many bytes it takes.
std::size_t width_of(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string padded(std::string text, std::size_t width) {
  const std::size_t has = width_of(text);
  if (has < width) text.append(width - has, ' ');
  return text;
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;  // UTF-8 passes through as it is
    }
  }
  return out + "\"";
}

}  // namespace

std::string check_text(const CheckResult& result) {
  // The level's column is as wide as its longest word in this language, and a space.
  std::size_t level_width = 0;
  for (const auto level : {Finding::Level::ok, Finding::Level::note, Finding::Level::problem}) {
    level_width = std::max(level_width, width_of(level_word(level)) + 1);
  }
  constexpr std::size_t topic_width = 9;
  // A fix's command starts a little left of its finding's text, under its label.
  const std::string fix_label = tr("fix:");
  const std::size_t fix_column = level_width + topic_width - 2;
  const std::string fix_indent(fix_column > width_of(fix_label) + 1 ? fix_column - width_of(fix_label) - 1 : 0, ' ');
  std::string text;
  for (const Finding& finding : result.findings) {
    // Names from links, lock files and USB descriptors are anyone's: none may forge a line.
    text += padded(level_word(finding.level), level_width) + padded(finding.topic, topic_width) + printable(finding.text) + "\n";
    for (const std::string& fix : finding.fixes) text += fix_indent + fix_label + " " + printable(fix, false) + "\n";
  }
  const std::string com = "COM" + std::to_string(result.port);
  if (!result.would_open) {
    text += fill("{1}: the program would not print here; fix the problems above", {com}) + "\n";
  } else if (!result.ready) {
    text += fill("{1}: the program would open {2}, but a job may fail there; fix the problems above", {com, result.device}) + "\n";
  } else {
    text += fill("{1}: the program would open {2}", {com, result.device}) + "\n";
  }
  return text;
}

std::string check_json(const CheckResult& result) {
  std::string json = "{\"port\": " + json_string("COM" + std::to_string(result.port)) +
                     ", \"entry\": " + json_string(result.entry) + ", \"device\": " + json_string(result.device) +
                     ", \"would_open\": " + (result.would_open ? "true" : "false") +
                     ", \"ready\": " + (result.ready ? "true" : "false") + ", \"findings\": [";
  for (std::size_t i = 0; i < result.findings.size(); ++i) {
    const Finding& finding = result.findings[i];
    json += std::string(i ? ", " : "") + "{\"level\": " + json_string(level_name(finding.level)) +
            ", \"topic\": " + json_string(finding.topic) + ", \"text\": " + json_string(finding.text) + ", \"fixes\": [";
    for (std::size_t j = 0; j < finding.fixes.size(); ++j) json += (j ? ", " : "") + json_string(finding.fixes[j]);
    json += "]}";
  }
  return json + "]}\n";
}

}  // namespace veresk_emu
