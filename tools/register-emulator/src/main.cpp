#include <libintl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "check_command.h"
#include "emulator.h"
#include "fd_io.h"
#include "options.h"
#include "platform/posix/messages.h"
#include "tap.h"

int main(int argc, char** argv) {
  using namespace veresk_emu;
  platform::posix::UseMessages({"veresk-emu", VERESK_INSTALLED_LOCALEDIR, VERESK_BUILD_LOCALEDIR, VERESK_BUILD_PROGRAM_DIR});
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (wants_check(args)) return run_check_command(args);
  const ParsedOptions parsed = parse_options(args);
  switch (parsed.action) {
    case ParsedOptions::Action::help:
      write_all(STDOUT_FILENO, std::string(::gettext(usage().c_str())) + ::gettext(check_usage().c_str()));
      return 0;
    case ParsedOptions::Action::version:
      write_all(STDOUT_FILENO, "veresk-emu " VERESK_VERSION_TEXT "\n");
      return 0;
    case ParsedOptions::Action::fail:
      say(parsed.error);
      write_all(STDERR_FILENO, ::gettext("Try \"veresk-emu --help\".\n"));
      return 2;
    case ParsedOptions::Action::run:
      break;
  }
  return parsed.options.tap_device.empty() ? run_emulator(parsed.options) : run_tap(parsed.options);
}
