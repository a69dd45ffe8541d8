// A USB-serial adapter holds received bytes for its latency timer (16 ms on an FTDI chip)
// before it hands them on, and every line of a job waits for three one-byte replies.
// While the program holds a port it asks the driver for low latency, which ftdi_sio turns
// into a 1 ms timer and which needs no privilege; at close the port gets its own back.
#pragma once

namespace platform::posix {

class LowLatency {
public:
    LowLatency() = default;
    // Turns the driver's low-latency mode on for `fd` if it was off. A driver that has
    // no such mode or refuses it (a pty, a driver that wants root) is left as it was.
    static LowLatency Ask(int fd);
    // Turns the mode off again if Ask turned it on; after that, does nothing.
    void GiveBack(int fd);

private:
    bool turnedOn_ = false;
};

}  // namespace platform::posix
