#include "platform/posix/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform::posix {
namespace {

// Rounds of "stale, removed, taken by someone else first" before we give up.
constexpr int kAttempts = 4;
// The kernel's own ceiling on process ids (PID_MAX_LIMIT on 64-bit machines).
constexpr long kMaxPid = 4194304;
// No lock file anyone writes is longer; a longer one is no lock file we know.
constexpr std::size_t kMaxLockSize = 128;

std::string PidText(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

std::optional<pid_t> InRange(long value) {
    if (value <= 0 || value > kMaxPid) return std::nullopt;
    return static_cast<pid_t>(value);
}

// "1234", "      1234\n", "1234 minicom alice\n".
std::optional<pid_t> TextOwner(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && Blank(text[at])) ++at;
    const std::size_t first = at;
    long value = 0;
    for (; at < text.size() && Digit(text[at]); ++at) {
        if (at - first == 10) return std::nullopt;
        value = value * 10 + (text[at] - '0');
    }
    if (at == first) return std::nullopt;
    // What follows the number is more words of the line (a name, a user) or nothing.
    if (at < text.size() && !Blank(text[at]) && text[at] != '\n') return std::nullopt;
    for (; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\n') break;
        if (byte < 0x20 && !Blank(text[at])) return std::nullopt;
        if (byte == 0x7f) return std::nullopt;
    }
    if (at < text.size() && at + 1 != text.size()) return std::nullopt;  // a second line
    return InRange(value);
}

enum class Life { Runs, Gone, Unknown };

Life LifeOf(pid_t pid) {
    if (::kill(pid, 0) == 0 || errno == EPERM) return Life::Runs;
    return errno == ESRCH ? Life::Gone : Life::Unknown;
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

// Removes a dead process's lock, unless the name has meanwhile come to mean another
// file (one that a racing program took after removing the same dead lock).
void RemoveDead(const std::string& path, const LockReading& reading) {
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0) return;
    if (now.st_dev == reading.fileDevice && now.st_ino == reading.fileInode) ::unlink(path.c_str());
}

}  // namespace

std::optional<pid_t> LockOwner(std::string_view text) {
    if (const auto owner = TextOwner(text)) return owner;
    if (text.size() == sizeof(std::int32_t)) {
        std::int32_t binary = 0;
        std::memcpy(&binary, text.data(), sizeof binary);
        return InRange(binary);
    }
    return std::nullopt;
}

LockReading ReadLock(const std::string& path) {
    using Verdict = LockReading::Verdict;
    LockReading reading;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return reading;
        reading.verdict = error == ELOOP ? Verdict::NotAFile : Verdict::Unreadable;
        reading.error = error;
        return reading;
    }
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) != 0) {
        reading.verdict = Verdict::Unreadable;
        reading.error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        reading.verdict = Verdict::NotAFile;
    } else {
        reading.fileDevice = st.st_dev;
        reading.fileInode = st.st_ino;
        char buffer[kMaxLockSize + 1];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer - text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                reading.verdict = Verdict::Unreadable;
                reading.error = errno;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
            if (n == 0 || text.size() > kMaxLockSize) break;
        }
    }
    ::close(fd);
    if (reading.verdict != Verdict::Absent) return reading;
    const auto owner = text.size() <= kMaxLockSize ? LockOwner(text) : std::nullopt;
    if (!owner) {
        reading.verdict = Verdict::UnknownForm;
        return reading;
    }
    reading.pid = *owner;
    reading.verdict = LifeOf(*owner) == Life::Gone ? Verdict::Dead : Verdict::Live;
    return reading;
}

std::string LockFileName(std::string_view devicePath) {
    const auto slash = devicePath.rfind('/');
    return "LCK.." + std::string(slash == std::string_view::npos ? devicePath : devicePath.substr(slash + 1));
}

std::string LockFilePath(std::string_view devicePath, std::string_view lockDir) {
    return std::string(lockDir) + "/" + LockFileName(devicePath);
}

UucpLock UucpLock::Take(const std::string& devicePath, Outcome& outcome, std::string_view lockDir) {
    const std::string lock = LockFilePath(devicePath, lockDir);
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
        const LockReading reading = ReadLock(lock);
        if (reading.Holds()) {
            outcome = Outcome::Held;
            return taken;
        }
        // No folder, or not ours to write: the device is still usable; only a holder
        // we can see keeps us out.
        if (!temporary || linkError != EEXIST) {
            outcome = Outcome::NotAvailable;
            return taken;
        }
        if (reading.verdict == LockReading::Verdict::Dead) RemoveDead(lock, reading);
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
    if (!path_.empty()) {
        const LockReading reading = ReadLock(path_);
        if (reading.verdict == LockReading::Verdict::Live && reading.pid == ::getpid()) ::unlink(path_.c_str());
    }
    path_.clear();
}

}  // namespace platform::posix
