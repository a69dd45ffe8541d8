#include <cstdio>

#include "fd_io.h"
#include "port_check.h"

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

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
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
  std::string text;
  for (const Finding& finding : result.findings) {
    // Names from links, lock files and USB descriptors are anyone's: none may forge a line.
    text += padded(level_name(finding.level), 8) + padded(finding.topic, 9) + printable(finding.text) + "\n";
    for (const std::string& fix : finding.fixes) text += "          fix: " + printable(fix, false) + "\n";
  }
  const std::string com = "COM" + std::to_string(result.port);
  if (!result.would_open) {
    text += com + ": the program would not print here; fix the problems above\n";
  } else if (!result.ready) {
    text += com + ": the program would open " + result.device + ", but a job may fail there; fix the problems above\n";
  } else {
    text += com + ": the program would open " + result.device + "\n";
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
