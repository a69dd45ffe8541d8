#include "byte_log.h"
#include "words.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace veresk_emu {
namespace {

// Never through a planted link, never into a FIFO or a device; emptied only once it is
// known to be a plain file.
FileDescriptor create_file(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (!file && errno == ELOOP) throw std::runtime_error(fill("cannot open {1}: it is a link", {printable(path)}));
  if (!file) throw_errno(fill("cannot open {1}", {printable(path)}));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) throw_errno(fill("cannot open {1}", {printable(path)}));
  if (!S_ISREG(st.st_mode)) throw std::runtime_error(fill("cannot open {1}: no plain file", {printable(path)}));
  if (::ftruncate(file.get(), 0) != 0) throw_errno(fill("cannot empty {1}", {printable(path)}));
  return file;
}

}  // namespace

ByteLog::ByteLog(const std::string& path, Duration start) : start_(start) {
  if (path.empty()) return;
  if (path == "-") {
    fd_ = STDERR_FILENO;
  } else {
    file_ = create_file(path);
    fd_ = file_.get();
  }
}

void ByteLog::bytes(Duration at, std::string_view direction, std::span<const unsigned char> data) {
  if (fd_ < 0) return;
  std::string rest(direction);
  rest.reserve(direction.size() + data.size() * 3);
  for (const unsigned char byte : data) {
    rest += ' ';
    rest += hex_byte(byte);
  }
  line(at, rest);
}

void ByteLog::event(Duration at, std::string_view what) {
  if (fd_ < 0) return;
  line(at, "-- " + std::string(what));
}

void ByteLog::line(Duration at, std::string_view rest) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(at - start_).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "+%lld.%06lld ", static_cast<long long>(micros / 1'000'000),
                static_cast<long long>(micros % 1'000'000));
  std::string text = stamp;
  text += rest;
  text += '\n';
  write_all(fd_, text);
}

Capture::Capture(const std::string& path) {
  if (!path.empty()) file_ = create_file(path);
}

void Capture::bytes(std::span<const unsigned char> data) {
  if (file_) write_all(file_.get(), data);
}

}  // namespace veresk_emu
