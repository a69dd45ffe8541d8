// What the termios backend's suites share: a pty found as COM5 under a configuration
// folder of the test's own, and a child process for what must happen elsewhere.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/comm.h"
#include "pty.h"

namespace serial_test {

inline constexpr char kName[] = "\\\\.\\COM5";

inline platform::LineSettings Line(std::uint32_t baud = 4800, std::uint8_t size = 8, std::uint8_t parity = 0,
                                   std::uint8_t stop = 0) {
    platform::LineSettings s;
    s.BaudRate = baud;
    s.ByteSize = size;
    s.Parity = parity;
    s.StopBits = stop;
    return s;
}

// Exit status of `body` run in a child process, -1 if it did not exit; the suite has no
// other thread when it forks.
inline int InChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class SerialDeviceTest : public ::testing::Test {
protected:
    SerialDeviceTest() { PointEntryAt(pty_.slavePath()); }

    std::string EntryPath(int n = 5) const {
        return config_.path() + "/veresk-print/ports/COM" + std::to_string(n);
    }
    void PointEntryAt(const std::string& target, int n = 5) {
        std::filesystem::remove(EntryPath(n));
        MakeSymlink(target, EntryPath(n));
    }
    std::unique_ptr<platform::SerialDevice> OpenConfigured() {
        auto device = platform::SerialDevice::Open(kName);
        if (!device || !device->SetSettings(Line()) || !device->ArmReceiveEvent()) {
            ADD_FAILURE() << "cannot open and set up " << std::filesystem::read_symlink(EntryPath()).string();
            return nullptr;
        }
        return device;
    }

    TempDir config_;
    ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().c_str()};
    Pty pty_;
};

// VERESK_SERIAL_DEVICE names a real port to run on (/dev/ttyS1 in a virtual machine, say)
// instead of a pty; null when unset.
inline const char* DeviceFromEnvironment() {
    const char* device = std::getenv("VERESK_SERIAL_DEVICE");
    return device != nullptr && *device != '\0' ? device : nullptr;
}

// The cases that need a pty's far end to talk to: skipped on a real port.
class PtyTest : public SerialDeviceTest {
protected:
    void SetUp() override {
        if (DeviceFromEnvironment()) GTEST_SKIP() << "needs a pty's far end; VERESK_SERIAL_DEVICE is set";
    }
};

// The cases that need only a device: on VERESK_SERIAL_DEVICE when it is set, as COM5.
class DeviceTest : public SerialDeviceTest {
protected:
    DeviceTest() {
        if (DeviceFromEnvironment()) PointEntryAt(device_);
    }
    const std::string device_ = DeviceFromEnvironment() ? DeviceFromEnvironment() : pty_.slavePath();
};

}  // namespace serial_test
