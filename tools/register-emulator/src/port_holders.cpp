#include "port_holders.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "fd_io.h"

namespace veresk_emu {
namespace {

namespace fs = std::filesystem;

const char* const lock_directories[] = {"/run/lock", "/var/lock"};

std::string slurp(const std::string& path, std::size_t limit = 1 << 20) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char chunk[4096];
  while (in && text.size() < limit) {
    in.read(chunk, sizeof chunk);
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  return text;
}

std::string command_of(pid_t pid) {
  std::string name = slurp("/proc/" + std::to_string(pid) + "/comm", 256);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  return name;
}

std::optional<pid_t> number(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value <= 0 || value > 0x3fffffff) return std::nullopt;
  return static_cast<pid_t>(value);
}

// /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5309151 0 EOF", the
// file system's major and minor in hex; "1: -> FLOCK ..." for a waiter.
void add_flock_holders(const struct stat& device, Holders& holders) {
  std::istringstream locks(slurp("/proc/locks"));
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string id, kind, mode, access, pid_text, where;
    fields >> id >> kind;
    if (kind == "->") continue;
    fields >> mode >> access >> pid_text >> where;
    if (kind != "FLOCK") continue;
    unsigned major_number = 0, minor_number = 0;
    unsigned long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%lu", &major_number, &minor_number, &inode) != 3) continue;
    if (makedev(major_number, minor_number) != device.st_dev || inode != device.st_ino) continue;
    const auto pid = number(pid_text);
    Holder holder;
    holder.kind = Holder::Kind::flock;
    holder.pid = pid.value_or(0);
    if (pid) holder.command = command_of(*pid);
    holders.found.push_back(holder);
  }
}

void add_lock_files(const std::string& device, Holders& holders) {
  for (const std::string& path : lock_file_paths(device)) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) continue;
    Holder holder;
    holder.kind = Holder::Kind::lock_file;
    holder.lock_file = path;
    const auto pid = read_lock_pid(path);
    holder.pid = pid.value_or(0);
    holder.alive = pid && process_alive(*pid);
    if (holder.alive) holder.command = command_of(*pid);
    holders.found.push_back(holder);
  }
}

void add_open_files(const struct stat& device, Holders& holders) {
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) {
    holders.hidden = true;
    return;
  }
  while (const dirent* process = ::readdir(proc)) {
    const auto pid = number(process->d_name);
    if (!pid || *pid == self) continue;
    const std::string fd_directory = "/proc/" + std::string(process->d_name) + "/fd";
    DIR* fds = ::opendir(fd_directory.c_str());
    if (!fds) {
      if (errno == EACCES) holders.hidden = true;
      continue;
    }
    bool has_it = false;
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat target {};
      if (::stat((fd_directory + "/" + fd->d_name).c_str(), &target) != 0) continue;
      if (S_ISCHR(target.st_mode) && target.st_rdev == device.st_rdev) {
        has_it = true;
        break;
      }
    }
    ::closedir(fds);
    if (has_it) {
      Holder holder;
      holder.kind = Holder::Kind::open_file;
      holder.pid = *pid;
      holder.command = command_of(*pid);
      holders.found.push_back(holder);
    }
  }
  ::closedir(proc);
}

}  // namespace

bool process_alive(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::vector<std::string> lock_file_paths(const std::string& device) {
  // Named by the device's last component, as the program and terminal
  // programs name it: /dev/ttyUSB0 locks as LCK..ttyUSB0, /dev/pts/3 as LCK..3.
  const std::string name = fs::path(device).filename().string();
  std::vector<std::string> paths;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const char* directory : lock_directories) {
    struct stat where {};
    if (::stat(directory, &where) != 0 || !S_ISDIR(where.st_mode)) continue;
    if (!seen.insert({where.st_dev, where.st_ino}).second) continue;
    paths.push_back(std::string(directory) + "/LCK.." + name);
  }
  return paths;
}

std::optional<pid_t> read_lock_pid(const std::string& path) {
  const std::string text = slurp(path, 64);
  if (text.size() == 4 && (text[0] < ' ' || text[0] > '~' || text[3] == '\0')) {
    std::int32_t value = 0;
    std::memcpy(&value, text.data(), sizeof value);
    if (value > 0) return static_cast<pid_t>(value);
    return std::nullopt;
  }
  const auto start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return std::nullopt;
  const auto end = text.find_first_not_of("0123456789", start);
  const std::string digits = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return number(digits);
}

Holders find_holders(const std::string& device) {
  Holders holders;
  struct stat node {};
  if (::stat(device.c_str(), &node) != 0) return holders;
  add_flock_holders(node, holders);
  std::error_code error;
  const fs::path real = fs::canonical(device, error);
  add_lock_files(error ? device : real.string(), holders);
  if (S_ISCHR(node.st_mode)) add_open_files(node, holders);
  return holders;
}

}  // namespace veresk_emu
