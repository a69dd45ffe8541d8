#include "port_check.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "fd_io.h"
#include "line_report.h"
#include "platform/posix/own_terminal.h"
#include "platform/posix/port_open.h"
#include "port_holders.h"
#include "port_map.h"
#include "receive_trigger.h"
#include "tty_sysfs.h"
#include "words.h"


namespace veresk_emu {
namespace {

namespace fs = std::filesystem;
namespace posix = platform::posix;
using Source = posix::PortEntry::Source;
using Verdict = posix::LockReading::Verdict;

constexpr const char* by_id_directory = "/dev/serial/by-id";
constexpr unsigned pty_major_first = 136, pty_major_last = 143;
// A line is 26 bytes out and three one-byte replies at 4800 baud; each reply
// can sit in an adapter's buffer for its latency timer.
constexpr unsigned line_milliseconds = 60;
constexpr unsigned replies_per_line = 3;
constexpr const char* latency_rule =
    "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", ATTR{latency_timer}=\"1\"";

using Level = Finding::Level;

// A word for the shell as it stands; a name with a control character in it takes the
// $'...' form, so that the command is still one line that runs.
std::string quoted_for_shell(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./:=+@,") ==
                           std::string::npos) {
    return text;
  }
  const bool controls = std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f;
  });
  if (controls) {
    std::string quoted = "$'";
    for (const char c : text) {
      if (c == '\'') {
        quoted += "\\'";
      } else if (c == '\\') {
        quoted += "\\\\";
      } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f) {
        quoted += "\\x" + hex_byte(static_cast<unsigned char>(c));
      } else {
        quoted += c;
      }
    }
    return quoted + "'";
  }
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string user_name(uid_t uid) {
  if (const passwd* user = ::getpwuid(uid)) return user->pw_name;
  return "uid " + std::to_string(uid);
}

std::string group_name(gid_t gid) {
  if (const group* entry = ::getgrgid(gid)) return entry->gr_name;
  return "gid " + std::to_string(gid);
}

std::vector<gid_t> process_groups() {
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<std::size_t>(std::max(n, 0)));
  groups.push_back(::getegid());
  return groups;
}

std::vector<gid_t> database_groups(const passwd& user) {
  int count = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  while (::getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count) + 1);
    count = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

bool contains(const std::vector<gid_t>& groups, gid_t gid) {
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

std::vector<std::string> by_id_names(dev_t device) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(by_id_directory, error), end; !error && it != end; it.increment(error)) {
    struct stat target {};
    if (::stat(it->path().c_str(), &target) == 0 && S_ISCHR(target.st_mode) && target.st_rdev == device) {
      names.push_back(it->path().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What the program's open came to, and the line's settings when it opened.
struct OpenSeen {
  posix::OpenRefusal refusal = posix::OpenRefusal::NoPortName;
  int error = 0;
  termios settings{};
  int settings_error = 0;
};

OpenSeen open_here(const std::string& name, const posix::PortPlaces& places) {
  posix::PortOpening opening = posix::OpenPort(name, places);
  OpenSeen seen{opening.refusal, opening.error, {}, 0};
  if (opening.refusal == posix::OpenRefusal::None && ::tcgetattr(opening.fd(), &seen.settings) != 0) seen.settings_error = errno;
  return seen;
}

// The same open in a child that is `uid` alone, with that user's groups from the
// database: what root may open says nothing of what the user may.
OpenSeen open_as(uid_t uid, const std::string& name, const posix::PortPlaces& places) {
  OpenSeen seen;
  seen.refusal = posix::OpenRefusal::CannotOpen;
  const passwd* user = ::getpwuid(uid);
  if (!user) {
    seen.error = ENOENT;
    return seen;
  }
  const std::vector<gid_t> groups = database_groups(*user);
  const gid_t gid = user->pw_gid;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    seen.error = errno;
    return seen;
  }
  FileDescriptor reader(pipe_fds[0]), writer(pipe_fds[1]);
  const pid_t child = ::fork();
  if (child == 0) {
    OpenSeen mine;
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
      mine.refusal = posix::OpenRefusal::CannotOpen;
      mine.error = errno;
    } else {
      mine = open_here(name, places);
    }
    const bool sent = ::write(writer.get(), &mine, sizeof mine) == static_cast<ssize_t>(sizeof mine);
    ::_exit(sent ? 0 : 1);
  }
  writer.reset();
  if (child < 0) {
    seen.error = errno;
    return seen;
  }
  OpenSeen theirs;
  const bool got = ::read(reader.get(), &theirs, sizeof theirs) == static_cast<ssize_t>(sizeof theirs);
  ::waitpid(child, nullptr, 0);
  return got ? theirs : seen;
}

class Check {
 public:
  Check(unsigned port, const CheckPlace& place) : place_(place) { result_.port = port; }
  CheckResult run();

 private:
  void add(Level level, std::string topic, std::string text, std::vector<std::string> fixes = {}) {
    result_.findings.push_back({level, std::move(topic), std::move(text), std::move(fixes)});
  }
  std::string com() const { return "COM" + std::to_string(result_.port); }
  // Another user's, when root checks for them.
  bool for_other() const { return place_.user && *place_.user != ::geteuid(); }
  // Through sudo the check is still for this user, and root sees every process.
  std::vector<std::string> see_all() const {
    if (::geteuid() == 0) return {};
    return {"sudo veresk-emu --check " + std::to_string(result_.port) + "  # " +
            tr("names the holder; the mapping read is still yours")};
  }
  uid_t uid() const { return place_.user.value_or(::geteuid()); }
  std::string port_name() const { return "\\\\.\\" + com(); }
  posix::PortPlaces places() const {
    return {place_.xdg_config_home, place_.home, place_.system_directory, posix::kLockDir};
  }
  std::string relink(const std::string& target) const;
  std::vector<std::string> relink_fixes() const;

  bool mapping();
  bool device_node();
  void adapter();
  bool access();
  bool holders();
  void line();

  const CheckPlace& place_;
  CheckResult result_;
  posix::PortEntry rule_;
  std::vector<Hop> hops_;  // from the entry to the device
  struct stat node_ {};
  std::optional<TtyAdapter> adapter_;
  std::vector<std::string> aliases_;
};

std::string Check::relink(const std::string& target) const {
  // The built-in port is remapped in the user's own folder, or for every user where
  // the user has none.
  const auto user = posix::UserPortsDir(place_.xdg_config_home, place_.home);
  const bool system = rule_.source == Source::System || (rule_.source == Source::BuiltIn && !user);
  const std::string entry = rule_.source != Source::BuiltIn ? rule_.path
                            : system ? place_.system_directory + "/" + com()
                                     : *user + "/" + com();
  const std::string directory = fs::path(entry).parent_path().string();
  const std::string sudo = system ? "sudo " : for_other() ? "sudo -u " + quoted_for_shell(user_name(uid())) + " " : "";
  return sudo + "mkdir -p " + quoted_for_shell(directory) + " && " + sudo + "ln -sfn " + quoted_for_shell(target) + " " +
         quoted_for_shell(entry);
}

std::vector<std::string> Check::relink_fixes() const {
  std::vector<std::string> fixes;
  std::error_code error;
  for (fs::directory_iterator it(by_id_directory, error), end; !error && it != end; it.increment(error)) {
    fixes.push_back(relink(it->path().string()));
  }
  if (fixes.empty()) {
    fixes.push_back("ls -l /dev/serial/by-id/  # " + fill("plug the adapter in; then: {1}", {relink("/dev/serial/by-id/NAME")}));
  }
  return fixes;
}

bool Check::mapping() {
  if (for_other()) {
    add(Level::ok, "mapping",
        fill("checked for {1} ({2}): {1}'s mapping, rights and groups; the open is taken as {1}",
             {user_name(uid()), place_.why_user}));
  }
  rule_ = *posix::FindPortEntry(port_name(), place_.xdg_config_home, place_.home, place_.system_directory);
  result_.entry = rule_.path;
  const Resolution resolution = resolve_links(rule_.path);
  hops_ = resolution.hops;
  result_.device = hops_.back().path;

  std::string chain;
  for (const Hop& hop : hops_) {
    if (!chain.empty()) chain += " -> ";
    chain += hop.path;
  }
  std::string text;
  switch (rule_.source) {
    case Source::User:
      text = for_other() ? fill("{1}: {2}'s own mapping {3}", {com(), user_name(uid()), chain})
                         : fill("{1}: your own mapping {2}", {com(), chain});
      break;
    case Source::System: text = fill("{1}: the mapping for every user {2}", {com(), chain}); break;
    case Source::BuiltIn: {
      std::string missing;
      for (std::size_t i = 0; i < rule_.missing.size(); ++i) missing += (i ? ", " : "") + rule_.missing[i];
      text = !rule_.missing.empty() ? fill("{1}: no mapping ({2} not there), so the built-in port {3}", {com(), missing, chain})
                                    : fill("{1}: no mapping (none looked for), so the built-in port {2}", {com(), chain});
      break;
    }
  }
  add(Level::ok, "mapping", text);
  if (resolution.exists) return true;

  const std::string why = std::strerror(resolution.error);
  if (resolution.error == ENOENT && resolution.hops.size() > 1) {
    add(Level::problem, "mapping", fill("the link is broken: {1} does not exist (adapter unplugged?)", {result_.device}),
        relink_fixes());
  } else if (resolution.error == ENOENT) {
    add(Level::problem, "mapping", fill("{1} does not exist on this machine", {result_.device}), relink_fixes());
  } else {
    add(Level::problem, "mapping", fill("cannot follow {1}: {2}", {result_.device, why}), relink_fixes());
  }
  return false;
}

bool Check::device_node() {
  if (::stat(result_.device.c_str(), &node_) != 0) {
    add(Level::problem, "device", result_.device + ": " + std::strerror(errno), relink_fixes());
    return false;
  }
  if (!S_ISCHR(node_.st_mode)) {
    add(Level::problem, "device",
        S_ISDIR(node_.st_mode)   ? fill("{1} is a directory, not a serial port", {result_.device})
        : S_ISREG(node_.st_mode) ? fill("{1} is a plain file, not a serial port", {result_.device})
                                 : fill("{1} is no device, not a serial port", {result_.device}),
        relink_fixes());
    return false;
  }
  const std::string number = std::to_string(major(node_.st_rdev)) + ":" + std::to_string(minor(node_.st_rdev));
  aliases_ = by_id_names(node_.st_rdev);
  std::string text = fill("{1}: character device {2}", {result_.device, number});
  adapter_ = tty_adapter(node_.st_rdev, place_.sys);
  if (adapter_) {
    text += fill(", tty {1}", {adapter_->name});
  } else if (major(node_.st_rdev) >= pty_major_first && major(node_.st_rdev) <= pty_major_last) {
    text += tr(", a pseudo-terminal");
  } else {
    text += tr(", no tty that sysfs knows of");
  }
  for (const std::string& alias : aliases_) text += fill("; also {1}", {alias});
  add(Level::ok, "device", text);
  return true;
}

void Check::adapter() {
  if (!adapter_) return;
  std::string text = adapter_->name + ": " + driver_text(adapter_->driver);
  if (!adapter_->vendor_id.empty()) {
    text += ", USB " + adapter_->vendor_id + ":" + adapter_->product_id;
    if (!adapter_->manufacturer.empty()) text += " " + adapter_->manufacturer;
    if (!adapter_->product.empty()) text += " " + adapter_->product;
    if (!adapter_->serial.empty()) text += fill(", serial {1}", {adapter_->serial});
  }
  if (adapter_->uart_type == 0) {
    add(Level::problem, "adapter", text + tr("; no UART behind it (the kernel found no port hardware there)"), relink_fixes());
    return;
  }
  add(Level::ok, "adapter", text);
  if (auto trigger = receive_trigger_finding(adapter_->name, place_.sys)) result_.findings.push_back(std::move(*trigger));
  if (!adapter_->vendor_id.empty() && !aliases_.empty()) {
    const bool through_alias = result_.entry != result_.device && rule_.source != Source::BuiltIn &&
                               std::any_of(hops_.begin(), hops_.end(), [&](const Hop& hop) {
                                 return std::find(aliases_.begin(), aliases_.end(), hop.path) != aliases_.end();
                               });
    if (!through_alias) {
      add(Level::note, "adapter", tr("USB numbers follow plug-in order; the by-id name stays the same"), {relink(aliases_.front())});
    }
  }
  if (adapter_->driver == "ftdi_sio" && adapter_->latency_timer && *adapter_->latency_timer > 1) {
    const unsigned latency = *adapter_->latency_timer;
    add(Level::note, "latency",
        fill("latency timer {1} ms: each reply can wait that long in the adapter, so a line can take about {2} ms instead of {3} "
             "(veresk-print asks the driver for 1 ms while it holds the port; other programs get the timer as it is)",
             {std::to_string(latency), std::to_string(line_milliseconds + replies_per_line * latency),
              std::to_string(line_milliseconds)}),
        {"echo 1 | sudo tee " + adapter_->latency_timer_path + "  # " + tr("until it is unplugged"),
         "echo '" + std::string(latency_rule) +
             "' | sudo tee /etc/udev/rules.d/71-veresk-emu-ftdi-latency.rules && sudo udevadm control --reload  # " +
             tr("from the next plug-in on")});
  } else if (adapter_->latency_timer) {
    add(Level::ok, "latency", fill("latency timer {1} ms", {std::to_string(*adapter_->latency_timer)}));
  }
}

bool Check::access() {
  const uid_t uid = this->uid();
  const std::string owner = user_name(node_.st_uid), group = group_name(node_.st_gid);
  const std::string who = user_name(uid);
  const std::string node = fill("{1} is {2}:{3} {4}", {result_.device, owner, group, octal_mode(node_.st_mode)});
  if (uid == 0) {
    add(Level::ok, "access", node + tr("; you are root and may open it (the program should not run as root)"));
    return true;
  }
  const passwd* entry = for_other() ? ::getpwuid(uid) : nullptr;
  // Another user's session is not ours to see: their groups as the database has them.
  const std::vector<gid_t> groups = entry ? database_groups(*entry) : process_groups();
  const mode_t mode = node_.st_mode;
  const bool as_owner = node_.st_uid == uid, in_group = contains(groups, node_.st_gid);
  const mode_t bits = as_owner ? (mode >> 6) & 7 : in_group ? (mode >> 3) & 7 : mode & 7;
  if ((bits & 6) == 6) {
    add(Level::ok, "access",
        node + (as_owner   ? fill("; {1} may read and write it as its owner", {who})
                : in_group ? fill("; {1} may read and write it through the group {2}", {who, group})
                           : fill("; {1} may read and write it as anyone", {who})));
    return true;
  }
  const bool group_may = !as_owner && ((mode >> 3) & 6) == 6;
  if (!group_may) {
    const std::string name = adapter_ ? adapter_->name : fs::path(result_.device).filename().string();
    add(Level::problem, "access", node + fill("; {1} may not read and write it", {who}),
        {adapter_ ? "echo 'SUBSYSTEM==\"tty\", KERNEL==\"" + name +
                        "\", GROUP=\"dialout\", MODE=\"0660\"' | sudo tee /etc/udev/rules.d/71-veresk-emu-access-" + name + ".rules && "
                        "sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=tty"
                  : "sudo chgrp dialout " + quoted_for_shell(result_.device) + " && sudo chmod 0660 " + quoted_for_shell(result_.device)});
    return false;
  }
  const passwd* user = ::getpwuid(uid);
  if (user && contains(database_groups(*user), node_.st_gid)) {
    add(Level::problem, "access",
        node + fill("; {1} is in the group {2} in the group database, but not in this session", {who, group}),
        {"newgrp " + group + "  # " + tr("for this shell only; log out and in again for every program")});
    return false;
  }
  add(Level::problem, "access", node + fill("; {1} is not in the group {2}", {who, group}),
      {"sudo usermod -aG " + group + " " + who + "  # " + tr("then log out and in again")});
  return false;
}

bool Check::holders() {
  if (posix::IsOwnTerminalDevice(node_.st_rdev)) {
    add(Level::problem, "holder", fill("{1} is this session's own terminal; the program refuses it", {result_.device}),
        {relink("/dev/serial/by-id/NAME") + "  # " + tr("the register's port, not a terminal")});
    return false;
  }
  const Holders holders = find_holders(result_.device);
  bool free = true;
  for (const Holder& holder : holders.found) {
    const std::string process = std::to_string(holder.pid) + (holder.command.empty() ? "" : " (" + holder.command + ")");
    const std::string end_it = "ps -o pid,user,args -p " + std::to_string(holder.pid) + "  # " + tr("then end that program");
    switch (holder.kind) {
      case Holder::Kind::flock:
        add(Level::problem, "holder", fill("process {1} holds a lock on it (flock)", {process}), {end_it});
        free = false;
        break;
      case Holder::Kind::lock_file: {
        const std::string look = "ls -l -- " + quoted_for_shell(holder.lock_file) + "  # " +
                                 fill("if no program holds the port: {1}", {"sudo rm -- " + quoted_for_shell(holder.lock_file)});
        switch (holder.lock.verdict) {
          case Verdict::Live:
            add(Level::problem, "holder", fill("lock file {1} of process {2}, which is running", {holder.lock_file, process}),
                {end_it});
            free = false;
            break;
          case Verdict::Dead:
            add(Level::note, "holder",
                fill("stale lock file {1}: process {2} is gone; the program takes it over",
                     {holder.lock_file, std::to_string(holder.pid)}));
            break;
          case Verdict::UnknownForm:
            add(Level::problem, "holder", fill("lock file {1} names no process in any form the program knows", {holder.lock_file}),
                {look});
            free = false;
            break;
          case Verdict::NotAFile:
            add(Level::problem, "holder", fill("lock file {1} is no plain file (a link, a FIFO, a folder)", {holder.lock_file}),
                {look});
            free = false;
            break;
          case Verdict::Unreadable:
            add(Level::problem, "holder",
                fill("lock file {1} cannot be read: {2}", {holder.lock_file, std::strerror(holder.lock.error)}), {look});
            free = false;
            break;
          case Verdict::Absent: break;
        }
        break;
      }
      case Holder::Kind::open_file:
        if (holder.command == "veresk-emu") {
          add(Level::ok, "holder", fill("process {1} has it open: the virtual register, or a tap on it", {process}));
        } else if (holder.command == "ModemManager") {
          add(Level::problem, "holder", fill("process {1} has it open and sends it AT commands", {process}),
              {"sudo systemctl disable --now ModemManager  # " +
               fill("on a machine with no modem; or {1} in a udev rule", {"ENV{ID_MM_DEVICE_IGNORE}=\"1\""})});
          free = false;
        } else if (holder.command == "brltty") {
          add(Level::problem, "holder", fill("process {1} (Braille display support) has claimed it", {process}),
              {"sudo apt-get remove brltty  # " +
               fill("without a Braille display; otherwise: {1}", {"sudo systemctl disable --now brltty.service"})});
          free = false;
        } else {
          add(Level::problem, "holder", fill("process {1} has it open", {process}), {end_it});
          free = false;
        }
        break;
    }
  }
  if (holders.hidden) {
    add(Level::note, "holder",
        tr("/proc hides other users' processes here (hidepid): a program of theirs with the port open does not show"));
  }
  if (holders.found.empty()) add(Level::ok, "holder", tr("no lock on it, no lock file, no process has it open"));
  return free;
}

void Check::line() {
  // The program's own open, lock file and all: what it refuses, the check refuses.
  const OpenSeen opening = for_other() ? open_as(uid(), port_name(), places()) : open_here(port_name(), places());
  result_.would_open = opening.refusal == posix::OpenRefusal::None;
  const int error = opening.error;
  // A refusal that a finding above explains is not said twice.
  const bool explained = std::any_of(result_.findings.begin(), result_.findings.end(),
                                     [](const Finding& finding) { return finding.level == Level::problem; });
  if (!result_.would_open && explained) return;
  switch (opening.refusal) {
    case posix::OpenRefusal::None: break;
    case posix::OpenRefusal::NoPortName:
    case posix::OpenRefusal::NoDevice:
      add(Level::problem, "line", fill("cannot follow {1}: {2}", {result_.entry, std::strerror(error)}), relink_fixes());
      return;
    case posix::OpenRefusal::Locked:
      add(Level::problem, "line", fill("{1} was locked by a lock file as the check went on", {result_.device}));
      return;
    case posix::OpenRefusal::CannotOpen: {
      std::string text = fill("cannot open {1}: {2}", {result_.device, std::strerror(error)});
      if (error == EBUSY) text += tr(" (another program holds it exclusively)");
      if (error == EIO || error == ENXIO || error == ENODEV) text += tr(" (no hardware answers)");
      add(Level::problem, "line", text, error == EBUSY ? see_all() : std::vector<std::string>{});
      return;
    }
    case posix::OpenRefusal::NotATerminal:
      add(Level::problem, "line", fill("{1} is not a terminal device", {result_.device}), relink_fixes());
      return;
    case posix::OpenRefusal::OwnTerminal:
      add(Level::problem, "line", fill("{1} is this session's own terminal; the program refuses it", {result_.device}));
      return;
    case posix::OpenRefusal::InUse:
      add(Level::problem, "line",
          error == EBUSY ? fill("{1} is held exclusively (TIOCEXCL) by a program this user cannot see", {result_.device})
                         : fill("{1} is locked by a process this user cannot see", {result_.device}),
          see_all());
      return;
  }
  if (opening.settings_error != 0) {
    add(Level::problem, "line",
        fill("cannot read the settings of {1}: {2}", {result_.device, std::strerror(opening.settings_error)}));
    return;
  }
  const termios& settings = opening.settings;
  add(Level::ok, "line", describe_line(settings));
  if (settings.c_cflag & CRTSCTS) {
    add(Level::note, "line",
        tr("RTS/CTS flow control is on and the program keeps it: a cable without CTS stops every job"),
        {"stty -F " + quoted_for_shell(result_.device) + " -crtscts"});
  }
}

CheckResult Check::run() {
  if (mapping() && device_node()) {
    adapter();
    access();
    holders();
  }
  line();
  result_.ready = result_.would_open && std::none_of(result_.findings.begin(), result_.findings.end(), [](const Finding& finding) {
                    return finding.level == Level::problem;
                  });
  return result_;
}

}  // namespace

CheckResult check_port(unsigned port, const CheckPlace& place) {
  return Check(port, place).run();
}

}  // namespace veresk_emu
