#include "check_command.h"

#include <libintl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "fd_io.h"
#include "port_check.h"
#include "platform/posix/port_names.h"
#include "port_map.h"
#include "words.h"

namespace veresk_emu {
namespace {

struct CheckRequest {
  std::optional<unsigned> port;
  bool json = false;
  std::string system_directory = std::string(platform::posix::kSystemPortsDir);
  std::optional<std::string> user;
};

// Throws std::string with the message for bad usage.
CheckRequest parse(const std::vector<std::string>& args) {
  CheckRequest request;
  bool system_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool has_value = false;
    if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      has_value = true;
    }
    const auto take_value = [&] {
      if (has_value) return value;
      if (i + 1 >= args.size()) throw fill("{1} needs a value", {name});
      return args[++i];
    };
    if (name == "--check") {
      if (request.port) throw fill("{1} is given twice", {"--check"});
      const std::string text = take_value();
      request.port = parse_port_name(text);
      if (!request.port) throw fill("--check: \"{1}\" is not a port (1 to 255, or COM1 to COM255)", {text});
    } else if (name == "--json" && !has_value) {
      if (request.json) throw fill("{1} is given twice", {"--json"});
      request.json = true;
    } else if (name == "--system-ports") {
      if (system_given) throw fill("{1} is given twice", {"--system-ports"});
      system_given = true;
      request.system_directory = take_value();
      if (request.system_directory.empty() || request.system_directory.front() != '/') {
        throw tr("--system-ports needs an absolute directory");
      }
    } else if (name == "--user") {
      if (request.user) throw fill("{1} is given twice", {"--user"});
      request.user = take_value();
      if (request.user->empty()) throw tr("--user needs a user name");
    } else {
      throw fill("\"{1}\" does not go with --check (only --json, --system-ports and --user do)", {args[i]});
    }
  }
  return request;
}

}  // namespace

bool wants_check(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--check" || arg.starts_with("--check=")) return true;
  }
  return false;
}

int run_check_command(const std::vector<std::string>& args) {
  CheckRequest request;
  try {
    request = parse(args);
  } catch (const std::string& message) {
    say(message);
    write_all(STDERR_FILENO, ::gettext("Try \"veresk-emu --help\".\n"));
    return 2;
  }
  CheckPlace place;
  place.xdg_config_home = std::getenv("XDG_CONFIG_HOME");
  place.home = std::getenv("HOME");
  place.system_directory = request.system_directory;
  // Through sudo, the environment is root's: the mapping that matters is the one of
  // the user who asked, under that user's home.
  std::string home;
  const char* sudo_user = std::getenv("SUDO_USER");
  const bool by_sudo = !request.user && ::geteuid() == 0 && sudo_user && *sudo_user && std::string(sudo_user) != "root";
  if (request.user || by_sudo) {
    const std::string name = request.user ? *request.user : sudo_user;
    const passwd* user = ::getpwnam(name.c_str());
    if (!user) {
      say(by_sudo ? fill("--check: no user \"{1}\" (from SUDO_USER)", {name}) : fill("--check: no user \"{1}\"", {name}));
      return 2;
    }
    if (user->pw_uid != ::geteuid()) {
      if (::geteuid() != 0) {
        say(tr("--user: only root may check for another user"));
        return 2;
      }
      home = user->pw_dir ? user->pw_dir : "";
      place.xdg_config_home = nullptr;
      place.home = home.c_str();
      place.user = user->pw_uid;
      place.why_user = by_sudo ? tr("who asked through sudo") : "--user";
    }
  }
  const CheckResult result = check_port(*request.port, place);
  write_all(STDOUT_FILENO, request.json ? check_json(result) : check_text(result));
  return result.ready ? 0 : 1;
}

std::string check_usage() {
  return R"(
Usage: veresk-emu --check N [--json] [--system-ports DIR] [--user NAME]
Says what veresk-print would do with COMn here (N or COMn): the mapping it
follows through every link, the device and its adapter, whether you may open
it, who holds it now, and its line settings (those the program changes marked
"*"). One finding a line, each problem followed by the command that fixes it.
Whether the program would open it is the program's own open, taken here; it
never opens a device that a lock file holds (an open raises DTR and RTS).

  --json               the same findings as one JSON object, for scripts
  --system-ports DIR   look for the mapping for every user in DIR instead of
                       /etc/veresk-print/ports (to try a prepared directory)
  --user NAME          check for NAME (root only): NAME's own mapping, rights
                       and groups, the open taken as NAME; through sudo this is
                       the user who asked (SUDO_USER), without --user

Exit status: 0 when the program would open the port and nothing else stands
in a job's way, 1 otherwise, 2 for bad usage.
)";
}

}  // namespace veresk_emu
