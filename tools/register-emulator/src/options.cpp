#include "options.h"
#include "words.h"

#include <charconv>
#include <limits>
#include <set>
#include <string_view>

namespace veresk_emu {
namespace {

constexpr unsigned max_port = 255;
constexpr unsigned long max_milliseconds = 3'600'000;  // an hour
constexpr unsigned long max_flood = 1ul << 30;
constexpr unsigned long min_baud = 50;
constexpr unsigned long max_baud = 4'000'000;

struct Failure {
  std::string message;
};

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::optional<unsigned long> to_number(std::string_view text) {
  unsigned long value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

unsigned long number_in(std::string_view option, std::string_view text, unsigned long low,
                        unsigned long high, const char* what) {
  const auto value = to_number(text);
  if (!value || *value < low || *value > high) {
    throw Failure{fill("{1}: {2} is not {3} from {4} to {5}",
                       {option, quoted(text), tr(what), std::to_string(low), std::to_string(high)})};
  }
  return *value;
}

unsigned long transmission_number(std::string_view option, std::string_view text) {
  return number_in(option, text, 1, std::numeric_limits<unsigned long>::max(),
                   to_translate("a transmission number"));
}

std::chrono::milliseconds milliseconds(std::string_view option, std::string_view text) {
  return std::chrono::milliseconds{number_in(option, text, 0, max_milliseconds, to_translate("a time in ms"))};
}

std::optional<unsigned char> to_hex_byte(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.empty() || text.size() > 2) return std::nullopt;
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value, 16);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return static_cast<unsigned char>(value);
}

unsigned char hex_byte_option(std::string_view option, std::string_view text) {
  const auto value = to_hex_byte(text);
  if (!value) throw Failure{fill("{1}: {2} is not a hex byte (00 to ff)", {option, quoted(text)})};
  return *value;
}

void reply_at(Faults& faults, std::string_view text) {
  const auto equals = text.find('=');
  const std::string_view number = text.substr(0, equals);
  const auto transmission = equals == std::string_view::npos ? std::nullopt : to_number(number);
  const auto byte =
      equals == std::string_view::npos ? std::nullopt : to_hex_byte(text.substr(equals + 1));
  if (!transmission || *transmission == 0 || !byte) {
    throw Failure{fill("--reply-at: {1} is not N=HH (a transmission number from 1 and a hex byte, e.g. 5=15)", {quoted(text)})};
  }
  if (!faults.reply_at.emplace(*transmission, *byte).second) {
    throw Failure{fill("--reply-at: transmission {1} is given twice", {std::to_string(*transmission)})};
  }
}

Faults::Flood flood(std::string_view text) {
  const auto at = text.find('@');
  Faults::Flood result;
  result.bytes = number_in("--flood", text.substr(0, at), 1, max_flood, to_translate("a byte count"));
  if (at != std::string_view::npos) {
    result.after = number_in("--flood", text.substr(at + 1), 0,
                             std::numeric_limits<unsigned long>::max(),
                             to_translate("a transmission number (0: at once)"));
  }
  return result;
}

const std::set<std::string_view> options_with_value = {
    "--port",  "--log",   "--capture", "--reply-at",     "--silent-from",  "--split",
    "--split-byte", "--delay", "--baud", "--flood", "--hangup-after", "--return-after",
    "--tap", "--replay", "--report"};

// What the register answers is the real one's under --tap and the
// capture's under --replay: none of these goes with either.
const std::set<std::string_view> reply_options = {
    "--reply-at", "--silent-from", "--split", "--split-byte", "--delay",
    "--wire", "--baud", "--flood", "--hangup-after", "--return-after"};

const std::set<std::string_view> options_without_value = {"--wire", "--strict", "--allow-early", "--help", "-h",
                                                          "--version", "--decoded"};

// A file or device name, which may be anything but empty.
std::string name_option(std::string_view value, const char* refusal) {
  if (value.empty()) throw Failure{tr(refusal)};
  return std::string(value);
}

void apply(Options& options, std::string_view name, std::string_view value) {
  Faults& faults = options.faults;
  if (name == "--port") {
    options.port = static_cast<unsigned>(number_in(name, value, 1, max_port, to_translate("a port number")));
  } else if (name == "--log") {
    options.log_path = name_option(value, to_translate("--log needs a file name (or - for stderr)"));
  } else if (name == "--capture") {
    options.capture_path = name_option(value, to_translate("--capture needs a file name"));
  } else if (name == "--reply-at") {
    reply_at(faults, value);
  } else if (name == "--silent-from") {
    faults.silent_from = transmission_number(name, value);
  } else if (name == "--split") {
    faults.split = milliseconds(name, value);
  } else if (name == "--split-byte") {
    faults.split_byte = hex_byte_option(name, value);
  } else if (name == "--delay") {
    faults.delay = milliseconds(name, value);
  } else if (name == "--baud") {
    options.baud = static_cast<unsigned>(number_in(name, value, min_baud, max_baud, to_translate("a baud rate")));
  } else if (name == "--flood") {
    faults.flood = flood(value);
  } else if (name == "--hangup-after") {
    faults.hangup_after = transmission_number(name, value);
  } else if (name == "--return-after") {
    options.return_after = milliseconds(name, value);
  } else if (name == "--wire") {
    options.wire = true;
  } else if (name == "--tap") {
    options.tap_device = name_option(value, to_translate("--tap needs the register's device, e.g. /dev/ttyUSB0"));
  } else if (name == "--replay") {
    options.replay_path = name_option(value, to_translate("--replay needs a log file"));
  } else if (name == "--report") {
    options.report_path = name_option(value, to_translate("--report needs a file name"));
  } else if (name == "--decoded") {
    options.decoded = true;
  } else if (name == "--strict") {
    options.strict = true;
  } else if (name == "--allow-early") {
    options.allow_early = true;
  }
}

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& args) {
  ParsedOptions parsed;
  std::set<std::string_view> seen;
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      std::string_view arg = args[i];
      std::string_view name = arg;
      std::optional<std::string_view> value;
      if (arg.starts_with("--")) {
        if (const auto equals = arg.find('='); equals != std::string_view::npos) {
          name = arg.substr(0, equals);
          value = arg.substr(equals + 1);
        }
      } else if (arg.starts_with("-") && arg.size() > 1) {
        if (arg != "-h") throw Failure{fill("unknown option {1}", {quoted(arg)})};
      } else {
        throw Failure{fill("unexpected argument {1} (all settings are options)", {quoted(arg)})};
      }

      if (name == "--help" || name == "-h") {
        parsed.action = ParsedOptions::Action::help;
        return parsed;
      }
      if (name == "--version" && !value) {
        parsed.action = ParsedOptions::Action::version;
        return parsed;
      }
      if (options_without_value.contains(name)) {
        if (value) throw Failure{fill("{1} takes no value", {name})};
      } else if (options_with_value.contains(name)) {
        if (!value) {
          if (i + 1 >= args.size()) throw Failure{fill("{1} needs a value", {name})};
          value = args[++i];
        }
      } else {
        throw Failure{fill("unknown option {1}", {quoted(name)})};
      }
      if (!seen.insert(name).second && name != "--reply-at") {
        throw Failure{fill("{1} is given twice", {name})};
      }
      apply(parsed.options, name, value.value_or(""));
    }
    if (parsed.options.return_after && !parsed.options.faults.hangup_after) {
      throw Failure{fill("{1} needs {2}", {"--return-after", "--hangup-after"})};
    }
    if (seen.contains("--report") && !seen.contains("--tap") && !seen.contains("--replay")) {
      throw Failure{tr("--report goes with --tap or --replay")};
    }
    if (seen.contains("--decoded") && !seen.contains("--replay")) throw Failure{fill("{1} goes with {2}", {"--decoded", "--replay"})};
    if (seen.contains("--split-byte") && !parsed.options.faults.split) {
      throw Failure{fill("{1} needs {2}", {"--split-byte", "--split"})};
    }
    for (const std::string_view mode : {"--tap", "--replay"}) {
      if (!seen.contains(mode)) continue;
      for (const std::string_view other : seen) {
        if (reply_options.contains(other) || (other != mode && (other == "--tap" || other == "--replay"))) {
          throw Failure{fill("{1} does not go with {2}", {other, mode})};
        }
      }
    }
    if (parsed.options.allow_early && !parsed.options.strict) {
      throw Failure{fill("{1} needs {2}", {"--allow-early", "--strict"})};
    }
  } catch (const Failure& failure) {
    parsed.action = ParsedOptions::Action::fail;
    parsed.error = failure.message;
  }
  return parsed;
}

std::string usage() {
  return R"(Usage: veresk-emu [OPTION]...
Plays the cash register for veresk-print on a pseudo-terminal mapped as COMn
(a link in ${XDG_CONFIG_HOME:-$HOME/.config}/veresk-print/ports/).
Each received line goes to standard output as the register prints it: a marker
column ("!" for a "!" line, else a space), "|", then the text, trailing spaces
trimmed. Stop with Ctrl-C or SIGTERM.

  --port N           map the pty as COMn (1 to 255, default 1)
  --log FILE         log every byte in hex with a time stamp ("-": stderr)
  --capture FILE     write every received byte raw to FILE
  --reply-at N=HH    answer transmission N with byte HH (hex) instead of 6f;
                     may be given for several transmissions
  --silent-from N    answer nothing from transmission N on
  --split MS         write each reply as two writes MS ms apart: the reply,
                     then an extra byte
  --split-byte HH    the extra byte of --split (default 6f)
  --delay MS         wait MS ms before each reply
  --wire             take the wire's time: ten bit times a byte, both ways
  --baud B           the rate of --wire and of the port settings check
                     (default 4800)
  --flood N[@T]      write N garbage bytes (never 6f) after the reply to
                     transmission T, or at once when T is 0 or left out
  --hangup-after N   close the pty after replying to transmission N; without
                     --return-after the device stays away until veresk-emu stops
  --return-after MS  bring up a new pty MS ms after the hang-up, under the
                     same COMn
  --tap DEVICE       relay every byte between the program and the real
                     register on DEVICE (opened alone, 4800 8N1 raw), and
                     print the exchange decoded and timed on stdout; its
                     --log starts with the version, date, device, driver,
                     kernel and port
  --replay FILE      answer as the register did in FILE, a --log of the tap
                     or of veresk-emu: each transmission with the bytes and
                     delays that followed it there; silent beyond it
  --report FILE      with --tap or --replay: the decoded exchange to FILE as
                     well
  --decoded          with --replay: print the exchange decoded and timed, as
                     the tap does, silences included, instead of the lines
  --strict           end at the first complaint (port settings, an unexpected
                     or an early byte) with exit status 3, for test harnesses
  --allow-early      with --strict, only say so of bytes sent before their
                     reply (for --split, which makes the program run ahead)
  -h, --help         show this help
      --version      show the version (the same as veresk-print's)

Transmissions are counted from 1 over the whole run: a line command, a font
selector and a frame count one each.

Exit status: 0 when stopped by a signal, 1 when the system fails us, 2 for a
bad option or when COMn is taken by something else, 3 when --strict ended it.
)";
}

}  // namespace veresk_emu
