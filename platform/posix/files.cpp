#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cp1251.h"
#include "platform/sysutils.h"

namespace platform {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { if (fd_ >= 0) ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now so that an error of the close itself can be reported.
    bool Close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

std::string PathText(const std::filesystem::path& path) {
    return cp1251::FromUtf8(path.string());
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    auto cannot_open = [&] { return Exception("Cannot open file " + PathText(path)); };
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    // Only plain files: a folder, a pipe or a device would fail or never end.
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) throw cannot_open();
    // Readers share; a writer holding the file keeps us out.
    if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0) throw cannot_open();

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[1 << 16];
    for (;;) {
        ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Exception("Stream read error");
        if (got == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    auto cannot_create = [&] { return Exception("Cannot create file " + PathText(path)); };
    // Not O_TRUNC: a file someone else holds must stay untouched.
    Descriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) throw cannot_create();
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) throw cannot_create();
    if (S_ISREG(info.st_mode) && ::ftruncate(file.get(), 0) != 0) throw cannot_create();

    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw Exception("Stream write error");
        done += static_cast<std::size_t>(put);
    }
    if (!file.Close()) throw Exception("Stream write error");
}

}  // namespace platform
