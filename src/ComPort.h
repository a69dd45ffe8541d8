// The serial port object and its receive thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/sysutils.h"

class EComPortError : public platform::Exception {
public:
    using Exception::Exception;
};

// Bytes stored in the reply buffer since the last write; every Write sets it to 0.
extern std::int32_t priem_pos;
// Size of the last batch delivered.
extern std::int32_t priem_last;

struct TPortLink;
class TReadThread;

class TComPort {
public:
    TComPort(std::uint32_t PortNumber, std::int32_t Baud);
    // Asks the receive thread to stop and closes the device; never waits for the thread.
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // Hands the first Count bytes to the device and returns at once.
    void Write(std::span<const unsigned char> Buffer, std::uint8_t Count);

    const std::string& DeviceName() const;
    // False once the receive thread has ended (on an error, say) and freed itself.
    bool ReceiveThreadRunning() const;

private:
    // Device, name and the thread's state, shared with the receive thread so that
    // whichever of the two ends last frees it.
    std::shared_ptr<TPortLink> FLink;
};
