#include "platform/posix/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

namespace platform::posix {
namespace {

// A lock file with no process id in it is taken to be half written for this long; after
// that it is litter from a crash.
constexpr std::chrono::seconds kUnwrittenGrace{10};
// Rounds of "stale, removed, taken by someone else first" before we give up.
constexpr int kAttempts = 4;

std::string PidText(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// The owner from a lock file's text: ASCII digits, blank-padded, the usual form; or the
// binary int that some old programs wrote.
std::optional<pid_t> OwnerOf(const std::string& text) {
    std::size_t at = text.find_first_not_of(' ');
    long value = 0;
    std::size_t digits = 0;
    for (; at != std::string::npos && at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
        value = value * 10 + (text[at] - '0');
        if (value > 0x7fffffffL) return std::nullopt;
    }
    const bool restBlank = digits > 0 && (at >= text.size() || text.find_first_not_of(" \n", at) == std::string::npos);
    if (restBlank) return value > 0 ? std::optional<pid_t>(static_cast<pid_t>(value)) : std::nullopt;
    if (text.size() == sizeof(int)) {
        int binary = 0;
        std::memcpy(&binary, text.data(), sizeof binary);
        if (binary > 0) return static_cast<pid_t>(binary);
    }
    return std::nullopt;
}

bool Alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

enum class Holder { Nobody, Live, Stale };

Holder Examine(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return Holder::Nobody;
        // A lock we may not even read still says the device is taken.
        return Holder::Live;
    }
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (n < 0) return Holder::Live;
    if (const auto owner = OwnerOf(std::string(buffer, static_cast<std::size_t>(n))))
        return Alive(*owner) ? Holder::Live : Holder::Stale;
    const auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
    return stated && age > kUnwrittenGrace ? Holder::Stale : Holder::Live;
}

bool OwnedByUs(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 && OwnerOf(std::string(buffer, static_cast<std::size_t>(n))) == ::getpid();
}

// A complete lock file under a name of its own, for link() to put in place at once: a
// reader never sees ours half written.
std::optional<std::string> WriteTemporary(std::string_view lockDir) {
    std::string path = std::string(lockDir) + "/LTMP.XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const std::string text = PidText(::getpid());
    const bool written = ::fchmod(fd, 0644) == 0 &&
                         ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0 || !written) {
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return path;
}

}  // namespace

std::string LockFileName(std::string_view devicePath) {
    const auto slash = devicePath.rfind('/');
    return "LCK.." + std::string(slash == std::string_view::npos ? devicePath : devicePath.substr(slash + 1));
}

UucpLock UucpLock::Take(const std::string& devicePath, Outcome& outcome, std::string_view lockDir) {
    const std::string lock = std::string(lockDir) + "/" + LockFileName(devicePath);
    UucpLock taken;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const auto temporary = WriteTemporary(lockDir);
        int linkError = 0;
        if (temporary) {
            linkError = ::link(temporary->c_str(), lock.c_str()) == 0 ? 0 : errno;
            ::unlink(temporary->c_str());
            if (linkError == 0) {
                taken.path_ = lock;
                outcome = Outcome::Taken;
                return taken;
            }
        }
        const Holder holder = Examine(lock);
        if (holder == Holder::Live) {
            outcome = Outcome::Held;
            return taken;
        }
        // No folder, or not ours to write: the device is still usable; only a live
        // holder we can see keeps us out.
        if (!temporary || linkError != EEXIST) {
            outcome = Outcome::NotAvailable;
            return taken;
        }
        if (holder == Holder::Stale) ::unlink(lock.c_str());
    }
    outcome = Outcome::Held;
    return taken;
}

UucpLock::UucpLock(UucpLock&& other) noexcept : path_(std::exchange(other.path_, {})) {}

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
    if (this != &other) {
        Release();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void UucpLock::Release() {
    // Only a file that still holds our id is ours: one another process has put there
    // since stays.
    if (!path_.empty() && OwnedByUs(path_)) ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace platform::posix
