/*
 * Gives a port name a symbolic link to a device, moves that link, and takes it away again. Public
 * changes run under an exclusive lock on the directory, which covers both the look at the current
 * entry and the change that follows, so nothing that takes the same lock can slip in between. The
 * private helpers take no lock themselves and rely on the caller holding it. A stale link that
 * isn't to a pty is remembered in replaced_ at claim time, and release() restores it.
 */
#include "port_entry.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "fd_io.h"
#include "platform/posix/port_names.h"
#include "words.h"

namespace veresk_emu {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_link(const fs::path& path) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target short without an error and adds no terminator, so a completely
    // filled buffer may be a truncated one: a 256-byte target is read again with 512.
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

bool is_pty_path(const std::string& target) {
  return target.starts_with("/dev/pts/");
}

class DirectoryLock {
 public:
  explicit DirectoryLock(const fs::path& directory)
      : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_) throw_errno(fill("cannot open {1}", {directory.string()}));
    // flock can be interrupted by a signal while it waits, so EINTR just tries again. The lock
    // lasts as long as the open directory does.
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) throw_errno(fill("cannot lock {1}", {directory.string()}));
    }
  }

 private:
  FileDescriptor fd_;
};

}  // namespace

fs::path ports_directory() {
  // Where the program itself looks, and nowhere else: an entry it never reads helps no one.
  const auto directory = platform::posix::UserPortsDir(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  if (!directory) throw std::runtime_error(tr("no absolute XDG_CONFIG_HOME or HOME to keep the port entry in"));
  return *directory;
}

PortEntry::PortEntry(fs::path directory, std::string name)
    : directory_(std::move(directory)), name_(std::move(name)), path_(directory_ / name_) {}

void PortEntry::claim(const std::string& target) {
  std::error_code error;
  fs::create_directories(directory_, error);
  if (error) throw std::system_error(error, fill("cannot create {1}", {directory_.string()}));
  // The lock opens the directory, so it has to exist by now.
  DirectoryLock lock(directory_);
  claim_locked(target);
}

void PortEntry::repoint(const std::string& from, const std::string& to) {
  DirectoryLock lock(directory_);
  // A missing link reads as nullopt, which never equals `from`, and so goes through
  // claim_locked(). A match skips the stale test, because the old device may still exist, and
  // leaves replaced_ as it was.
  if (read_link(path_) == from) {
    point_at(to);
  } else {
    claim_locked(to);
  }
}

bool PortEntry::release(const std::string& target) noexcept {
  try {
    DirectoryLock lock(directory_);
    // An entry that is gone or points elsewhere is no longer ours; leaving it alone counts as
    // success.
    if (read_link(path_) != target) return true;
    if (replaced_) {
      point_at(*replaced_);
    } else if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

void PortEntry::claim_locked(const std::string& target) {
  struct stat entry {};
  if (::lstat(path_.c_str(), &entry) != 0) {
    if (errno != ENOENT) throw_errno("lstat " + path_.string());
    point_at(target);
    return;
  }
  const std::string where = path_.string();
  if (!S_ISLNK(entry.st_mode)) {
    throw EntryTaken(fill("{1} is taken: {2} is not a link to a device; it is left alone (remove it, or use --port N)",
                          {name_, where}));
  }
  const std::string old_target = read_link(path_).value_or("?");
  struct stat device {};
  // stat follows the link where lstat did not, so success means the target is there.
  if (::stat(path_.c_str(), &device) == 0) {
    throw EntryTaken(fill("{1} is taken: {2} -> {3}, which exists; it is left alone (use --port N)", {name_, where, old_target}));
  }
  // Only these two errors show that the target is missing. Others, such as EACCES, leave it
  // unknown, so the entry counts as taken.
  if (errno != ENOENT && errno != ENOTDIR) {
    throw EntryTaken(fill("{1} is taken: {2} -> {3}: {4}; it is left alone (use --port N)",
                          {name_, where, old_target, std::strerror(errno)}));
  }
  // Dangling, so stale. A pty that has gone is no one's; a user's mapping to
  // an unplugged adapter goes back when we are done.
  if (!is_pty_path(old_target)) replaced_ = old_target;
  point_at(target);
}

void PortEntry::point_at(const std::string& target) {
  // The temporary link sits in the same directory because rename replaces atomically only within
  // one file system. A leftover of the same name is removed first, or symlink would fail with
  // EEXIST.
  const fs::path temporary = directory_ / ("." + name_ + "." + std::to_string(::getpid()) + ".new");
  ::unlink(temporary.c_str());
  if (::symlink(target.c_str(), temporary.c_str()) != 0) throw_errno("symlink " + temporary.string());
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    // The cleanup may overwrite errno, so rename's own error is kept for the message.
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    throw_errno(fill("cannot rename to {1}", {path_.string()}));
  }
}

}  // namespace veresk_emu
