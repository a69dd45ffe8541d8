#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "platform/common/allocation.h"
#include "platform/cp1251.h"
#include "platform/posix/descriptor.h"
#include "platform/posix/save_journal.h"
#include "platform/sysutils.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using posix::Descriptor;
using posix::WriteAll;

// Where a path finally leads: the folder (held open) and the last name in it, which may
// not exist yet.
struct Place {
    Descriptor folder;
    std::string name;
};

// A link in a sticky folder that everyone may write is followed only when it is ours or
// the folder owner's: someone else's link there is a trap laid for whoever saves under
// that name. The kernel does the same where fs.protected_symlinks is on; here it holds
// everywhere.
bool MayFollow(int folder, const struct stat& link) {
    struct stat info {};
    if (::fstat(folder, &info) != 0) return false;
    const bool shared = (info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == info.st_uid;
}

// Walks the path one name at a time from a folder held open, as the kernel would, so
// that every link on the way, the last one included, passes MayFollow. Saving through a
// link keeps the link and gives the file it finally names the new content.
bool Locate(const fs::path& path, Place& place) {
    std::vector<std::string> ahead;  // the names still to walk, the next one last
    auto push = [&](const fs::path& names) {
        std::vector<std::string> parts;
        for (const auto& part : names.relative_path()) parts.push_back(part.string());
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) ahead.push_back(*part);
    };
    if (!path.has_filename()) return false;
    Descriptor folder(::open(path.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    push(path);
    for (int links = 0; folder.get() >= 0;) {
        // Trailing separators and "." leave nothing to name; a path ends on a name.
        while (!ahead.empty() && (ahead.back().empty() || ahead.back() == ".")) ahead.pop_back();
        if (ahead.empty()) return false;
        const std::string name = ahead.back();
        ahead.pop_back();
        struct stat info {};
        const bool last = ahead.empty();
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!last || errno != ENOENT || name == "..") return false;
        } else if (S_ISLNK(info.st_mode)) {
            if (++links > 40 || !MayFollow(folder.get(), info)) return false;
            std::string target(PATH_MAX, '\0');
            const ssize_t size = ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
            if (size <= 0 || static_cast<std::size_t>(size) >= target.size()) return false;
            target.resize(static_cast<std::size_t>(size));
            const fs::path next(target);
            if (next.is_absolute()) folder.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            // A link that ends in a separator names a folder, never the file to save.
            if (last && !next.has_filename()) return false;
            push(next);
            continue;
        } else if (!last || name == "..") {
            folder.Reset(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (last) return false;
            continue;
        }
        // The folder is read (left scratch files) and flushed, which a path alone allows not.
        place.folder.Reset(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        place.name = name;
        return place.folder.get() >= 0;
    }
    return false;
}

// Whether `path` still leads to the folder and name that a save found, and there to the
// same file or still to none.
bool StillLeadsTo(const fs::path& path, const Place& found, const struct stat* file) {
    Place now;
    struct stat a {}, b {}, named {};
    if (!Locate(path, now) || now.name != found.name || ::fstat(now.folder.get(), &a) != 0 ||
        ::fstat(found.folder.get(), &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)
        return false;
    if (::fstatat(now.folder.get(), now.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return file == nullptr && errno == ENOENT;
    return file != nullptr && named.st_dev == file->st_dev && named.st_ino == file->st_ino;
}

// Scratch files are named ".<name>.veresk-XXXXXX.tmp" beside the file they replace and
// are locked for as long as their save runs.
constexpr std::string_view kScratchMark = ".veresk-";
constexpr std::string_view kScratchEnd = ".tmp";
constexpr std::size_t kScratchRandom = 6;

// As much of the target's name as leaves room for the rest of a scratch name within the
// longest name a folder takes, cut between characters.
std::string ScratchStart(const std::string& target) {
    constexpr std::size_t kRoom = NAME_MAX - 1 - kScratchMark.size() - kScratchRandom - kScratchEnd.size();
    std::size_t keep = std::min(target.size(), kRoom);
    while (keep > 0 && keep < target.size() && (static_cast<unsigned char>(target[keep]) & 0xC0) == 0x80) --keep;
    return "." + target.substr(0, keep) + std::string(kScratchMark);
}

std::string ScratchName(const std::string& target) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[kScratchRandom] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static unsigned counter = 0;
        unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
        for (auto& byte : random) byte = static_cast<unsigned char>(seed >>= 3);
    }
    std::string name = ScratchStart(target);
    for (unsigned char byte : random) name.push_back(kLetters[byte % (sizeof kLetters - 1)]);
    return name + std::string(kScratchEnd);
}

bool IsScratchOf(const std::string& entry, const std::string& target) {
    const std::string start = ScratchStart(target);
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

    // The scratch file takes the target's name in one step; `fresh` when no file may
    // have that name yet, so that one put there meanwhile is not replaced.
    bool Commit(bool fresh) {
        if (name_.empty() && !Name()) return false;
        if (fresh && ::renameat2(folder_, name_.c_str(), folder_, target_.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL) return false;
            fresh = false;  // a file system that cannot tell
        }
        if (!fresh && ::renameat(folder_, name_.c_str(), folder_, target_.c_str()) != 0) return false;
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


// The extended attributes a file holds (POSIX ACLs among them), or none where the file
// system keeps none; false when they cannot be read.
bool AttributeNames(int fd, std::vector<std::string>& names) {
    names.clear();
    std::string list;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) return errno == ENOTSUP;
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return false;
        list.resize(static_cast<std::size_t>(got));
        for (std::size_t at = 0; at < list.size();) {
            const std::size_t end = list.find('\0', at);
            names.push_back(list.substr(at, end - at));
            at = end == std::string::npos ? list.size() : end + 1;
        }
        return true;
    }
    return false;
}

bool AttributeValue(int fd, const std::string& name, std::string& value) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got < 0 && errno == ERANGE) continue;
        if (got < 0) return false;
        value.resize(static_cast<std::size_t>(got));
        return true;
    }
    return false;
}

// Gives the new file exactly who may read and write the old one: owner, group, mode
// and every extended attribute, and none that the folder's defaults added. False when
// any of it cannot be given (another's file, a group not ours, a label we may not set).
bool GiveAttributes(int from, int to, const struct stat& old) {
    if (::fchown(to, old.st_uid, old.st_gid) != 0) return false;
    // After the owner, whose change clears the set-id bits.
    if (::fchmod(to, old.st_mode & 07777) != 0) return false;
    std::vector<std::string> wanted, had;
    if (!AttributeNames(from, wanted) || !AttributeNames(to, had)) return false;
    for (const std::string& name : had)
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() && ::fremovexattr(to, name.c_str()) != 0)
            return false;
    std::string value;
    for (const std::string& name : wanted)
        if (!AttributeValue(from, name, value) || ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    struct stat now {};
    return ::fstat(to, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
           (now.st_mode & 07777) == (old.st_mode & 07777);
}

}  // namespace

std::string PathText(const std::filesystem::path& path) {
    return cp1251::FromUtf8(path.string());
}

// The first piece of a file that claims no size.
constexpr std::size_t kFirstPiece = std::size_t{64} << 10;

std::string ReadWholeFile(const std::filesystem::path& path, std::size_t most) {
    auto cannot_open = [&] { return Exception("Cannot open file " + PathText(path)); };
    posix::FinishInterruptedSaves();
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

    posix::FinishInterruptedSaves();
    Place place;
    if (!Locate(path, place)) throw cannot_create();
    const int folder = place.folder.get();
    const std::string& name = place.name;

    // The old file: only a regular one, writable by us, and held by no one else. It is
    // never opened unless it is a regular file, so a pipe or a device is not touched.
    struct stat old {};
    Descriptor current;
    const bool exists = ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) throw cannot_create();
    if (exists) {
        if (!S_ISREG(old.st_mode)) throw cannot_create();
        current.Reset(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (current.get() < 0 || ::fstat(current.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_ino != old.st_ino || opened.st_dev != old.st_dev)
            throw cannot_create();
        if (::flock(current.get(), LOCK_EX | LOCK_NB) != 0) throw cannot_create();
    }

    auto in_place = [&] {
        switch (posix::RewriteInPlace(folder, name, current.get(), bytes)) {
            case posix::InPlace::Done: break;
            case posix::InPlace::Refused: throw cannot_create();
            case posix::InPlace::Failed: throw write_error();
        }
        if (!current.Close()) throw write_error();
    };
    RemoveLeftScratch(folder, name);
    Scratch scratch(folder, name);
    if (!scratch.Make(exists ? (old.st_mode & 0777) : 0666)) {
        // Only a folder closed to us sends the save in place; a full disk or a failing
        // one is an error like any other, and the old file stays.
        const bool closed = errno == EACCES || errno == EPERM;
        if (exists && closed) return in_place();
        throw errno == ENOSPC || errno == EDQUOT || errno == EIO ? write_error() : cannot_create();
    }
    if (!WriteAll(scratch.get(), bytes, 0)) throw write_error();
    // A new file that could not be given all that the old one had would let others
    // read what they could not, or lock out those who could: the old file is kept and
    // rewritten instead.
    if (exists && !GiveAttributes(current.get(), scratch.get(), old)) return in_place();
    if (::fsync(scratch.get()) != 0) throw write_error();
    // A link put in the way meanwhile must not lead the new content elsewhere.
    if (!StillLeadsTo(path, place, exists ? &old : nullptr)) throw cannot_create();
    if (!scratch.Commit(!exists)) {
        // Someone else's file in a sticky folder: ours to write, not to replace.
        if (exists && errno == EPERM) return in_place();
        throw !exists && errno == EEXIST ? cannot_create() : write_error();
    }
    // The new name itself reaches the disk.
    if (::fsync(folder) != 0 && errno != EINVAL) throw write_error();
}

}  // namespace platform
