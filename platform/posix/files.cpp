#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/common/allocation.h"
#include "platform/cp1251.h"
#include "platform/sysutils.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now so that an error of the close itself can be reported.
    bool Close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool WriteAll(int fd, std::string_view bytes, off_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t piece = std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30);
        ssize_t put = ::pwrite(fd, bytes.data() + done, piece, offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// A symbolic link is followed to the file it finally names, which may not exist yet:
// saving through a link keeps the link and gives its target the new content.
bool FinalTarget(fs::path& path) {
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        std::error_code error;
        fs::path link = fs::read_symlink(path, error);
        if (error) return false;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return false;  // a loop
}

// Scratch files are named ".<name>.veresk-XXXXXX.tmp" beside the file they replace and
// are locked for as long as their save runs.
constexpr std::string_view kScratchMark = ".veresk-";
constexpr std::string_view kScratchEnd = ".tmp";
constexpr std::size_t kScratchRandom = 6;

std::string ScratchName(const std::string& target) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[kScratchRandom] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static unsigned counter = 0;
        unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
        for (auto& byte : random) byte = static_cast<unsigned char>(seed >>= 3);
    }
    std::string name = "." + target + std::string(kScratchMark);
    for (unsigned char byte : random) name.push_back(kLetters[byte % (sizeof kLetters - 1)]);
    return name + std::string(kScratchEnd);
}

bool IsScratchOf(const std::string& entry, const std::string& target) {
    const std::string start = "." + target + std::string(kScratchMark);
    return entry.size() == start.size() + kScratchRandom + kScratchEnd.size() && entry.starts_with(start) &&
           entry.ends_with(kScratchEnd);
}

// A save killed between naming its scratch file and the replacement leaves the scratch
// file behind; one that nobody holds locked any more belongs to no running save.
void RemoveLeftScratch(int folder, const std::string& target) {
    int listing = ::dup(folder);
    if (listing < 0) return;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (!IsScratchOf(name, target)) continue;
        Descriptor left(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat held {}, named {};
        if (left.get() < 0 || ::fstat(left.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
        if (::flock(left.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == held.st_ino &&
            named.st_dev == held.st_dev)
            ::unlinkat(folder, name.c_str(), 0);
    }
    ::closedir(entries);
}

// The new content while it is written: a file with no name where the system allows it,
// so that a save killed meanwhile leaves nothing; otherwise a named one that the next
// save into the folder removes.
class Scratch {
public:
    Scratch(int folder, std::string target) : folder_(folder), target_(std::move(target)) {}
    ~Scratch() {
        if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // False with errno set when the folder takes no new file.
    bool Make(mode_t mode) {
#ifdef O_TMPFILE
        file_.Reset(::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (file_.get() >= 0) return Lock();
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return false;
#endif
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = ScratchName(target_);
            file_.Reset(::openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (file_.get() >= 0) {
                name_ = std::move(name);
                return Lock();
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }
    int get() const { return file_.get(); }

    // The scratch file takes the target's name in one step.
    bool Commit() {
        if (name_.empty() && !Name()) return false;
        if (::renameat(folder_, name_.c_str(), folder_, target_.c_str()) != 0) return false;
        name_.clear();
        return file_.Close();
    }

private:
    bool Lock() { return ::flock(file_.get(), LOCK_EX) == 0; }
    // A file made without a name gets one only now, for the rename.
    bool Name() {
        const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = ScratchName(target_);
            if (::linkat(file_.get(), "", folder_, name.c_str(), AT_EMPTY_PATH) == 0 ||
                ::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                name_ = std::move(name);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    int folder_;
    std::string target_;
    std::string name_;
    Descriptor file_;
};

// Rewrites an existing file in place, its room reserved first so that a full disk is
// found before the old content is touched.
bool RewriteInPlace(int fd, std::string_view bytes) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    const auto size = static_cast<off_t>(bytes.size());
    if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0) {
        if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
        // The library's own way writes only into blocks that hold no data yet.
        if (::posix_fallocate(fd, 0, size) != 0) {
            // Back to the old size, should the failed call have grown the file.
            [[maybe_unused]] const int restored = ::ftruncate(fd, info.st_size);
            return false;
        }
    }
    return WriteAll(fd, bytes, 0) && ::ftruncate(fd, size) == 0 && ::fsync(fd) == 0;
}

}  // namespace

std::string PathText(const std::filesystem::path& path) {
    return cp1251::FromUtf8(path.string());
}

// The first piece of a file that claims no size.
constexpr std::size_t kFirstPiece = std::size_t{64} << 10;

std::string ReadWholeFile(const std::filesystem::path& path, std::size_t most) {
    auto cannot_open = [&] { return Exception("Cannot open file " + PathText(path)); };
    // Only plain files: a folder, a pipe or a device would fail or never end, and a
    // device's open alone may do something (a serial port's lines change), so nothing
    // else is opened at all. What was opened is asked again, in case the name changed.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) throw cannot_open();
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) throw cannot_open();
    // Readers share; a writer holding the file keeps us out.
    if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0) throw cannot_open();

    // A kernel's own file (/proc, /sys) claims no size whatever it holds: it is read in
    // growing pieces as far as the limit. A real empty file ends at the first read.
    const bool sized = info.st_size > 0;
    std::size_t room = sized ? static_cast<std::size_t>(std::min<std::uintmax_t>(static_cast<std::uintmax_t>(info.st_size), most))
                             : std::min(most, kFirstPiece);
    std::string bytes;
    std::size_t done = 0;
    for (;;) {
        AllocationFailureAs("Stream read error", [&] { bytes.resize(room); });
        ssize_t got = 1;
        while (done < room) {
            got = ::read(file.get(), bytes.data() + done, std::min<std::size_t>(room - done, std::size_t{1} << 30));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw Exception("Stream read error");
            if (got == 0) break;  // the end, or it shrank meanwhile
            done += static_cast<std::size_t>(got);
        }
        if (sized || got == 0 || room == most) break;
        room = most - room > room ? 2 * room : most;
    }
    bytes.resize(done);
    return bytes;
}

void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    auto cannot_create = [&] { return Exception("Cannot create file " + PathText(path)); };
    auto write_error = [&] { return Exception("Stream write error " + PathText(path)); };

    fs::path target = path;
    if (!FinalTarget(target) || !target.has_filename()) throw cannot_create();
    const std::string name = target.filename().string();
    const fs::path folder_path = target.has_parent_path() ? target.parent_path() : fs::path(".");
    Descriptor folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) throw cannot_create();

    // The old file: only a regular one, writable by us, and held by no one else. It is
    // never opened unless it is a regular file, so a pipe or a device is not touched.
    struct stat old {};
    Descriptor current;
    const bool exists = ::fstatat(folder.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) throw cannot_create();
    if (exists) {
        if (!S_ISREG(old.st_mode)) throw cannot_create();
        current.Reset(::openat(folder.get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (current.get() < 0 || ::fstat(current.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_ino != old.st_ino || opened.st_dev != old.st_dev)
            throw cannot_create();
        if (::flock(current.get(), LOCK_EX | LOCK_NB) != 0) throw cannot_create();
    }

    RemoveLeftScratch(folder.get(), name);
    Scratch scratch(folder.get(), name);
    if (!scratch.Make(exists ? (old.st_mode & 0777) : 0666)) {
        if (!exists) throw errno == ENOSPC || errno == EDQUOT ? write_error() : cannot_create();
        if (!RewriteInPlace(current.get(), bytes)) throw write_error();
        if (!current.Close()) throw write_error();
        return;
    }
    if (!WriteAll(scratch.get(), bytes, 0)) throw write_error();
    if (exists) {
        // The owner where we may give it (root may; others only their own groups), then
        // the permissions, since a change of owner clears the set-id bits.
        if (::fchown(scratch.get(), old.st_uid, old.st_gid) != 0) {
            [[maybe_unused]] const int group_only = ::fchown(scratch.get(), static_cast<uid_t>(-1), old.st_gid);
        }
        if (::fchmod(scratch.get(), old.st_mode & 07777) != 0) throw write_error();
    }
    if (::fsync(scratch.get()) != 0 || !scratch.Commit()) throw write_error();
    // The new name itself reaches the disk.
    if (::fsync(folder.get()) != 0 && errno != EINVAL) throw write_error();
}

}  // namespace platform
