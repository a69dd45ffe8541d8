// Serial device: what the port object needs of the operating system, and no more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Line settings as the driver holds them. The four named members are the ones the
// program sets; everything else the driver reported travels unchanged in `native`,
// except what would take, change or drop a data byte (XON/XOFF and the like), which
// SetSettings always turns off.
struct LineSettings {
    std::uint32_t BaudRate = 0;
    std::uint8_t ByteSize = 8;
    std::uint8_t Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
    std::vector<unsigned char> native;
};

enum class WaitResult {
    Received,  // at least one byte arrived (or was already queued)
    Closed,    // Close() was called, before or during the wait
    Failed,    // the device reported an error or hung up
};

// One open serial device. Every member may be called from any thread; Close() ends a
// Wait() under way on another thread, and after Close() every call fails harmlessly.
class SerialDevice {
public:
    // Opens a device by the program's name for it ("\\.\COMn"), for exclusive use:
    // while it is open, any other open of the same device fails. Null when it cannot
    // be opened.
    static std::unique_ptr<SerialDevice> Open(const std::string& name);
    // The operating system's own open, which Open uses unless a test replaced it.
    static std::unique_ptr<SerialDevice> OpenDevice(const std::string& name);

    // For tests only: what the real device cannot be made to do (refuse a write, say) is
    // shown by a device of the test's own wrapped around a real one. Empty restores.
    using OpenFunction = std::function<std::unique_ptr<SerialDevice>(const std::string& name)>;
    static void ReplaceOpenForTests(OpenFunction open);

    virtual ~SerialDevice() = default;
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    virtual bool GetSettings(LineSettings& settings) = 0;
    virtual bool SetSettings(const LineSettings& settings) = 0;
    // Empties the input and output queues.
    virtual bool Purge() = 0;
    // Makes Wait() report received characters.
    virtual bool ArmReceiveEvent() = 0;
    // What a platform needs before writes or waits can start (events, say); nothing here
    // unless the platform says so.
    virtual bool PrepareWrites() { return true; }
    virtual bool PrepareWaits() { return true; }
    // Sleeps until a byte is queued for reading, the device is closed or it fails.
    virtual WaitResult Wait() = 0;
    virtual bool QueuedCount(std::uint32_t& count) = 0;
    // Reads up to `size` bytes that are already queued; never blocks.
    virtual bool Read(unsigned char* data, std::uint32_t size, std::uint32_t& got) = 0;
    // Hands the bytes to the driver and returns without waiting for them to leave.
    virtual bool Write(const unsigned char* data, std::uint32_t size) = 0;
    // Closes the device at once (its exclusive hold is released before this returns)
    // and ends a Wait() under way. Calling it again does nothing.
    virtual void Close() = 0;

protected:
    SerialDevice() = default;
};

}  // namespace platform
