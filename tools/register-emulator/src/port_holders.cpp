/*
 * Collects the processes that hold a device from three separate sources: the kernel's lock table,
 * the lock file, and the open descriptors listed under /proc. find_holders() stats the device once
 * and hands the result to the two searches that compare device numbers, while the lock file is
 * looked up by path. Each search appends to the same list, so one process can appear several times
 * under different kinds. Whatever can't be read is skipped, so an empty list doesn't prove that
 * the device is free.
 */
#include "port_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>

#include "fd_io.h"

namespace veresk_emu {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path, std::size_t limit = 1 << 20) {
  return read_small_file(path, limit).value_or(std::string());
}

std::string command_of(pid_t pid) {
  std::string name = slurp("/proc/" + std::to_string(pid) + "/comm", 256);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  return name;
}

// Accepts plain positive decimals only, which also picks the process directories out of /proc:
// "1234" passes, "self" and "0" don't. The length limit keeps the sum within a 64-bit long before
// the range test.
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
    // A waiter has the arrow where the kind would be, and it doesn't hold the lock yet.
    if (kind == "->") continue;
    fields >> mode >> access >> pid_text >> where;
    if (kind != "FLOCK") continue;
    unsigned major_number = 0, minor_number = 0;
    unsigned long inode = 0;
    // The example above reads as major 0xfe = 254, minor 0 and inode 5309151. Together they name
    // the file that is locked, so a lock taken through another path to the same inode matches too.
    if (std::sscanf(where.c_str(), "%x:%x:%lu", &major_number, &minor_number, &inode) != 3) continue;
    if (makedev(major_number, minor_number) != device.st_dev || inode != device.st_ino) continue;
    const auto pid = number(pid_text);
    Holder holder;
    holder.kind = Holder::Kind::flock;
    // Without a usable pid the holder is still reported, with pid 0 and no command.
    holder.pid = pid.value_or(0);
    if (pid) holder.command = command_of(*pid);
    holders.found.push_back(holder);
  }
}

void add_lock_file(const std::string& device, Holders& holders) {
  Holder holder;
  holder.kind = Holder::Kind::lock_file;
  holder.lock_file = platform::posix::LockFilePath(device);
  holder.lock = platform::posix::ReadLock(holder.lock_file);
  if (holder.lock.verdict == platform::posix::LockReading::Verdict::Absent) return;
  holder.pid = holder.lock.pid;
  // For other verdicts the pid from the file is kept, but no command is looked up for it.
  if (holder.lock.verdict == platform::posix::LockReading::Verdict::Live) holder.command = command_of(holder.pid);
  holders.found.push_back(holder);
}

void add_open_files(const struct stat& device, Holders& holders) {
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (const dirent* process = ::readdir(proc)) {
    const auto pid = number(process->d_name);
    if (!pid || *pid == self) continue;
    const std::string fd_directory = "/proc/" + std::string(process->d_name) + "/fd";
    DIR* fds = ::opendir(fd_directory.c_str());
    // Without hidepid, another user's fds are closed to us too, yet such a
    // holder shows: its open fails ours (flock, TIOCEXCL), or it is a process
    // whose name the user can see.
    if (!fds) continue;
    bool has_it = false;
    while (const dirent* fd = ::readdir(fds)) {
      if (fd->d_name[0] == '.') continue;
      struct stat target {};
      if (::stat((fd_directory + "/" + fd->d_name).c_str(), &target) != 0) continue;
      // st_rdev names the device itself, not the node in the file system, so a process that opened
      // it through a different node is found as well.
      if (S_ISCHR(target.st_mode) && target.st_rdev == device.st_rdev) {
        has_it = true;
        // One match is enough: a process with several descriptors on the device is listed once.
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

// hidepid= on the /proc we see, other than 0 (off): "/proc ... - proc proc rw,hidepid=2".
bool proc_hides_processes() {
  std::istringstream mounts(slurp("/proc/self/mountinfo"));
  std::string line;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point;
    fields >> id >> parent >> numbers >> root >> point;
    if (point != "/proc") continue;
    const auto at = line.find("hidepid=");
    if (at == std::string::npos) return false;
    // Takes the text after the 8 characters of "hidepid=" up to a comma, blank or line end, so
    // "rw,hidepid=2" gives "2". With no such end the count is huge and substr stops at the end of
    // the line.
    const std::string value = line.substr(at + 8, line.find_first_of(", \n", at) - at - 8);
    return value != "0" && value != "off";
  }
  return false;
}

Holders find_holders(const std::string& device) {
  Holders holders;
  // Set before the device is looked at, so it is valid even when stat fails and nothing is found.
  holders.hidden = ::geteuid() != 0 && proc_hides_processes();
  struct stat node {};
  if (::stat(device.c_str(), &node) != 0) return holders;
  add_flock_holders(node, holders);
  std::error_code error;
  const fs::path real = fs::canonical(device, error);
  // The lock file path is built from the device's real path, not from a link such as a COMn entry;
  // the given path serves only if that can't be resolved.
  add_lock_file(error ? device : real.string(), holders);
  if (S_ISCHR(node.st_mode)) add_open_files(node, holders);
  return holders;
}

}  // namespace veresk_emu
