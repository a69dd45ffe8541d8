#include "lock_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "port_holders.h"

namespace veresk_emu {
namespace {

constexpr int attempts = 4;  // rounds of "stale, removed, taken by another first"

// Our PID in a file of its own, for link() to put in place whole.
std::string write_temporary(const std::string& directory) {
  std::string path = directory + "/LTMP.XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return {};
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  const bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, text, static_cast<std::size_t>(length)) == length;
  if (::close(fd) != 0 || !written) {
    ::unlink(path.c_str());
    return {};
  }
  return path;
}

}  // namespace

LockFile::LockFile(const std::string& real_path, const std::string& directory) {
  const std::string lock = directory + "/LCK.." + std::filesystem::path(real_path).filename().string();
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const std::string temporary = write_temporary(directory);
    if (temporary.empty()) return;
    const int error = ::link(temporary.c_str(), lock.c_str()) == 0 ? 0 : errno;
    ::unlink(temporary.c_str());
    if (error == 0) {
      path_ = lock;
      return;
    }
    if (error != EEXIST) return;
    const auto owner = read_lock_pid(lock);
    if (owner && process_alive(*owner)) {
      throw std::runtime_error(real_path + " is locked by process " + std::to_string(*owner) + " (" + lock + ")");
    }
    if (!owner) throw std::runtime_error(real_path + " is locked by " + lock + ", which names no process");
    ::unlink(lock.c_str());
  }
  throw std::runtime_error("could not take " + lock + " from the processes racing for it");
}

LockFile::~LockFile() {
  if (!path_.empty() && read_lock_pid(path_) == ::getpid()) ::unlink(path_.c_str());
}

}  // namespace veresk_emu
