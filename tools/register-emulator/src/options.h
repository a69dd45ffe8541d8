#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "reply_plan.h"

namespace veresk_emu {

struct Options {
  unsigned port = 1;          // COMn
  std::string log_path;       // empty: no log; "-": stderr
  std::string capture_path;   // empty: no capture
  std::string tap_device;     // --tap: the real register's line
  std::string report_path;    // --report: the decoded exchange (--tap, --replay), also to this file
  bool decoded = false;       // --replay --decoded: stdout carries the decoded exchange
  std::string replay_path;    // --replay: a byte log to answer from
  Faults faults;
  bool wire = false;
  unsigned baud = 4800;       // of --wire, and what the port should be set to
  bool strict = false;        // the first complaint ends the run with strict_status
  bool allow_early = false;   // under strict, early bytes are said but end nothing
  std::optional<std::chrono::milliseconds> return_after;
};

// The exit status of a run that --strict ended at a complaint.
inline constexpr int strict_status = 3;

struct ParsedOptions {
  enum class Action { run, help, version, fail };
  Action action = Action::run;
  Options options;
  std::string error;  // for Action::fail
};

// Arguments without the program name.
ParsedOptions parse_options(const std::vector<std::string>& args);

std::string usage();

}  // namespace veresk_emu
