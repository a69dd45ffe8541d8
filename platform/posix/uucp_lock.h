// The lock file that terminal programs take for a serial device: LCK..<device name> in
// the lock folder. We write the owner's process id as ten ASCII digits and a newline;
// others write it without padding, followed by their name and user, or as a binary int.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::posix {

inline constexpr std::string_view kLockDir = "/run/lock";

// What a lock file says about its device. Only Dead lets anyone remove it: a lock that
// cannot be read, or that is written in a form we do not know, still holds the device.
struct LockReading {
    enum class Verdict {
        Absent,       // no lock file
        Live,         // names a process that runs (or may: one we cannot signal)
        Dead,         // names a process that is gone
        Unreadable,   // exists, but we may not read it (`error`)
        NotAFile,     // a link, a FIFO, a folder, a device: no lock anyone writes
        UnknownForm,  // readable, but names no process in any form we know
    };
    Verdict verdict = Verdict::Absent;
    pid_t pid = 0;  // Live and Dead
    int error = 0;  // Unreadable: errno
    dev_t fileDevice = 0;
    ino_t fileInode = 0;

    bool Holds() const { return verdict != Verdict::Absent && verdict != Verdict::Dead; }
};

// Reads the lock file at `path` without following a link or waiting on a FIFO.
LockReading ReadLock(const std::string& path);

// The process id in a lock file's text: ASCII digits, with or without leading blanks,
// alone or followed by more words on the line; or the four bytes of a binary int.
// Nothing when the text is in no such form or the number cannot be a process id.
std::optional<pid_t> LockOwner(std::string_view text);

class UucpLock {
public:
    enum class Outcome {
        Taken,        // the lock file is ours until this object goes
        Held,         // someone holds it, or may: the device is not for us
        NotAvailable  // no lock file can be made here (no folder, not ours to write);
                      // nobody we could see holds the device
    };

    UucpLock() = default;
    // For the device at `devicePath` (its last component names the lock). The lock of a
    // process that is gone is removed and taken over; no other lock is ever removed.
    static UucpLock Take(const std::string& devicePath, Outcome& outcome, std::string_view lockDir = kLockDir);

    ~UucpLock() { Release(); }
    UucpLock(UucpLock&& other) noexcept;
    UucpLock& operator=(UucpLock&& other) noexcept;
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Removes the lock file if it is still ours.
    void Release();
    const std::string& Path() const { return path_; }  // empty unless we hold it

private:
    std::string path_;
};

// "LCK..ttyUSB0" for "/dev/ttyUSB0".
std::string LockFileName(std::string_view devicePath);
// The lock file's full path for the device at `devicePath`.
std::string LockFilePath(std::string_view devicePath, std::string_view lockDir = kLockDir);

}  // namespace platform::posix
