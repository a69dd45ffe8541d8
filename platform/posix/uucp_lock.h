// The lock file that terminal programs take for a serial device: LCK..<device name> in
// the lock folder, holding the owner's process id as ten ASCII digits and a newline.
#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

inline constexpr std::string_view kLockDir = "/run/lock";

class UucpLock {
public:
    enum class Outcome {
        Taken,        // the lock file is ours until this object goes
        Held,         // a live process holds it: the device is not for us
        NotAvailable  // no lock file can be made here (no folder, not ours to write);
                      // nobody we could see holds the device
    };

    UucpLock() = default;
    // For the device at `devicePath` (its last component names the lock). A lock of a
    // process that is gone is removed and taken over.
    static UucpLock Take(const std::string& devicePath, Outcome& outcome, std::string_view lockDir = kLockDir);

    ~UucpLock() { Release(); }
    UucpLock(UucpLock&& other) noexcept;
    UucpLock& operator=(UucpLock&& other) noexcept;
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // Removes the lock file if it is still ours.
    void Release();

private:
    std::string path_;  // empty unless we hold it
};

// "LCK..ttyUSB0" for "/dev/ttyUSB0".
std::string LockFileName(std::string_view devicePath);

}  // namespace platform::posix
