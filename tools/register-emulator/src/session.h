#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "byte_log.h"
#include "fd_io.h"
#include "options.h"
#include "port_entry.h"

namespace veresk_emu {

// Thrown by a complaint under --strict; it ends the run with strict_status.
struct StrictStop : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What every run that serves COMn sets up first: the signals that stop it
// (blocked, read through signal_fd), its log and capture files, and the
// entry it is to claim.
struct Session {
  FileDescriptor signal_fd;
  ByteLog log;
  Capture capture;
  Capture report;  // --report: the decoded exchange, as text
  std::optional<PortEntry> entry;
};

// Says what is wrong with the line; under --strict that is the end of the run
// (StrictStop). A byte sent before its reply ends it only without --allow-early.
void complain(const Options& options, const std::string& message);
void complain_of_early_byte(const Options& options, const std::string& message);

// What a run saw, said as it ends: "3 lines, 9 transmissions, 0 unexpected bytes",
// and the early bytes if there were any.
std::string run_summary(unsigned long lines, unsigned long transmissions, unsigned long unexpected, unsigned long early);

// Nothing when all is set up; else the exit status, having said why.
std::optional<int> open_session(const Options& options, Session& session);

// Brings a server up, serves until a signal and winds it down; the exit
// status: 2 when its COMn is someone else's, 1 when the system fails,
// strict_status when --strict stopped it.
template <class Server>
int serve_session(Server& server) {
  try {
    server.start();
  } catch (const EntryTaken& error) {
    say(error.what());
    return 2;
  } catch (const std::exception& error) {
    say(error.what());
    return 1;
  }
  int status = 0;
  try {
    server.serve();
  } catch (const StrictStop& stop) {
    say(stop.what());
    status = strict_status;
  } catch (const std::exception& error) {
    say(error.what());
    status = 1;
  }
  server.finish();
  return status;
}

}  // namespace veresk_emu
