#include "session.h"

#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "words.h"

namespace veresk_emu {

void complain(const Options& options, const std::string& message) {
  say(message);
  if (options.strict) throw StrictStop(tr("--strict: stopped at this complaint"));
}

void complain_of_early_byte(const Options& options, const std::string& message) {
  if (options.allow_early) {
    say(message);
  } else {
    complain(options, message);
  }
}

std::string run_summary(unsigned long lines, unsigned long transmissions, unsigned long unexpected, unsigned long early) {
  // English says "1 lines" as the log readers have always had it; other languages take their forms.
  std::string summary = counted(lines, "{1} lines", "{1} lines") + ", " +
                        counted(transmissions, "{1} transmissions", "{1} transmissions") + ", " +
                        counted(unexpected, "{1} unexpected bytes", "{1} unexpected bytes");
  if (early > 0) summary += ", " + counted(early, "{1} early bytes", "{1} early bytes");
  return summary;
}

std::optional<int> open_session(const Options& options, Session& session) {
  // Blocked before anything exists that a signal could leave behind.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) {
    say("sigprocmask: " + std::string(std::strerror(errno)));
    return 1;
  }
  session.signal_fd.reset(::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!session.signal_fd) {
    say("signalfd: " + std::string(std::strerror(errno)));
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);

  try {
    session.log = ByteLog(options.log_path, monotonic_now());
    session.capture = Capture(options.capture_path);
    session.report = Capture(options.report_path);
  } catch (const std::exception& error) {
    say(error.what());
    return 2;
  }
  try {
    session.entry.emplace(ports_directory(), "COM" + std::to_string(options.port));
  } catch (const std::exception& error) {
    say(error.what());
    return 1;
  }
  return std::nullopt;
}

}  // namespace veresk_emu
