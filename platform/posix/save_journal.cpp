#include "platform/posix/save_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix/descriptor.h"

namespace platform::posix {
namespace {

// A copy is "<first line>", then "<device> <inode> <size> <path length>\n", the path and
// a line break, the old text, and last "<last line>": a copy without its last line was
// cut short before the file was touched.
constexpr std::string_view kFirstLine = "veresk-print: the old text of a file rewritten in place\n";
constexpr std::string_view kLastLine = "end\n";
constexpr std::size_t kPiece = std::size_t{1} << 20;

// ${XDG_STATE_HOME:-~/.local/state}/veresk-print/saves, made on demand (make) and
// taken only when it is ours and closed to everyone else.
Descriptor OwnFolder(bool make) {
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            const passwd* user = ::getpwuid(::geteuid());
            home = user ? user->pw_dir : nullptr;
        }
        if (!home || home[0] != '/') return Descriptor();
        base = std::string(home) + "/.local/state";
    }
    const std::string folder = base + "/veresk-print/saves";
    if (make) {
        for (std::size_t slash = 1; slash != std::string::npos;) {
            slash = folder.find('/', slash + 1);
            const std::string level = folder.substr(0, slash);
            if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return Descriptor();
        }
    }
    Descriptor own(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (own.get() < 0 || ::fstat(own.get(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return Descriptor();
    return own;
}

std::string EntryName(const struct stat& file) {
    return std::to_string(file.st_dev) + "-" + std::to_string(file.st_ino);
}

// Copies `size` bytes from `from` at `from_at` to `to` at `to_at`.
bool Copy(int from, off_t from_at, int to, off_t to_at, off_t size) {
    std::string piece;
    for (off_t done = 0; done < size;) {
        piece.resize(static_cast<std::size_t>(std::min<off_t>(size - done, static_cast<off_t>(kPiece))));
        const ssize_t got = ::pread(from, piece.data(), piece.size(), from_at + done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        piece.resize(static_cast<std::size_t>(got));
        if (!WriteAll(to, piece, to_at + done)) return false;
        done += got;
    }
    return true;
}

struct Record {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::string path;
    off_t text_at = 0;  // where the old text starts in the copy
};

// False for a copy cut short, or not one of ours.
bool ReadRecord(int copy, Record& record) {
    std::string head(kFirstLine.size() + 128 + 4096 + 2, '\0');
    const ssize_t got = ::pread(copy, head.data(), head.size(), 0);
    if (got <= 0) return false;
    head.resize(static_cast<std::size_t>(got));
    if (!head.starts_with(kFirstLine)) return false;
    unsigned long long device = 0, inode = 0, size = 0, path_length = 0;
    int used = 0;
    const std::string numbers = head.substr(kFirstLine.size());
    if (std::sscanf(numbers.c_str(), "%llu %llu %llu %llu\n%n", &device, &inode, &size, &path_length, &used) != 4 ||
        used == 0 || path_length > 4096)
        return false;
    const std::size_t path_at = kFirstLine.size() + static_cast<std::size_t>(used);
    if (head.size() < path_at + path_length + 1 || head[path_at + path_length] != '\n') return false;
    record = {static_cast<dev_t>(device), static_cast<ino_t>(inode), static_cast<off_t>(size),
              head.substr(path_at, path_length), static_cast<off_t>(path_at + path_length + 1)};
    struct stat info {};
    std::string last(kLastLine.size(), '\0');
    return ::fstat(copy, &info) == 0 && info.st_size == record.text_at + record.size + static_cast<off_t>(kLastLine.size()) &&
           ::pread(copy, last.data(), last.size(), record.text_at + record.size) == static_cast<ssize_t>(last.size()) &&
           last == kLastLine;
}

// The old text back into `file`, whole and on the disk.
bool PutBack(int copy, const Record& record, int file) {
    return Copy(copy, record.text_at, file, 0, record.size) && ::ftruncate(file, record.size) == 0 && ::fsync(file) == 0;
}

enum class Outcome { PutBack, Gone, Busy, Failed };

// A copy that no running save holds: its text goes back into its file, if that file is
// still there.
Outcome Finish(int folder, const std::string& entry) {
    Descriptor copy(::openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (copy.get() < 0) return Outcome::Failed;
    if (::flock(copy.get(), LOCK_EX | LOCK_NB) != 0) return Outcome::Busy;
    Record record;
    // Cut short: the save was killed before it touched the file.
    if (!ReadRecord(copy.get(), record)) return Outcome::Gone;
    Descriptor file(::open(record.path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0) return errno == ENOENT ? Outcome::Gone : Outcome::Failed;
    if (::fstat(file.get(), &info) != 0 || info.st_dev != record.device || info.st_ino != record.inode)
        return Outcome::Gone;  // another file has the name now: nothing of ours to mend
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return Outcome::Busy;
    return PutBack(copy.get(), record, file.get()) ? Outcome::PutBack : Outcome::Failed;
}

// The copy taken while `file` is rewritten; false when none could be written whole.
bool WriteCopy(int copy, int folder, const std::string& name, const struct stat& info) {
    const std::string self = "/proc/self/fd/" + std::to_string(folder);
    std::string where(4096, '\0');
    const ssize_t length = ::readlink(self.c_str(), where.data(), where.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= where.size()) return false;
    where.resize(static_cast<std::size_t>(length));
    const std::string path = (where == "/" ? "" : where) + "/" + name;
    if (path.size() > 4096) return false;
    Descriptor reader(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat read {};
    if (reader.get() < 0 || ::fstat(reader.get(), &read) != 0 || read.st_dev != info.st_dev || read.st_ino != info.st_ino)
        return false;
    const std::string head = std::string(kFirstLine) + std::to_string(info.st_dev) + " " + std::to_string(info.st_ino) +
                             " " + std::to_string(info.st_size) + " " + std::to_string(path.size()) + "\n" + path + "\n";
    return WriteAll(copy, head, 0) && Copy(reader.get(), 0, copy, static_cast<off_t>(head.size()), info.st_size) &&
           ::fsync(copy) == 0 && WriteAll(copy, kLastLine, static_cast<off_t>(head.size()) + info.st_size) &&
           ::fsync(copy) == 0;
}

// Its room reserved first, so that a full disk is found before the old text is touched.
bool Rewrite(int fd, std::string_view bytes) {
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

void FinishInterruptedSaves() {
    Descriptor folder = OwnFolder(false);
    if (folder.get() < 0) return;
    std::vector<std::string> entries;
    if (DIR* listing = ::fdopendir(::dup(folder.get()))) {
        while (const dirent* entry = ::readdir(listing))
            if (entry->d_name[0] != '.') entries.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    for (const std::string& entry : entries) {
        const Outcome outcome = Finish(folder.get(), entry);
        if (outcome == Outcome::PutBack || outcome == Outcome::Gone) ::unlinkat(folder.get(), entry.c_str(), 0);
    }
}

InPlace RewriteInPlace(int folder, const std::string& name, int file, std::string_view bytes) {
    struct stat info {};
    if (::fstat(file, &info) != 0) return InPlace::Failed;
    // A file we may write but not read leaves no way to keep its text.
    if (::faccessat(folder, name.c_str(), R_OK, AT_EACCESS) != 0) return InPlace::Refused;
    Descriptor own = OwnFolder(true);
    if (own.get() < 0) return InPlace::Refused;
    const std::string entry = EntryName(info);
    Descriptor copy(::openat(own.get(), entry.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (copy.get() < 0) return errno == ENOSPC || errno == EDQUOT ? InPlace::Failed : InPlace::Refused;
    // Held while this save runs, so that no one takes the copy for one a kill left.
    if (::flock(copy.get(), LOCK_EX) != 0) {
        ::unlinkat(own.get(), entry.c_str(), 0);
        return InPlace::Failed;
    }
    if (!WriteCopy(copy.get(), folder, name, info)) {
        ::unlinkat(own.get(), entry.c_str(), 0);
        return InPlace::Failed;
    }
    // The copy's name reaches the disk before the file is touched.
    if (::fsync(own.get()) != 0 && errno != EINVAL) {
        ::unlinkat(own.get(), entry.c_str(), 0);
        return InPlace::Failed;
    }
    if (!Rewrite(file, bytes)) {
        Record record;
        if (ReadRecord(copy.get(), record) && PutBack(copy.get(), record, file)) ::unlinkat(own.get(), entry.c_str(), 0);
        return InPlace::Failed;
    }
    ::unlinkat(own.get(), entry.c_str(), 0);
    return InPlace::Done;
}

}  // namespace platform::posix
