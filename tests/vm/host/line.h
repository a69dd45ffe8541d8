// One of the guest's serial lines as the host holds it: the master of a pty whose slave
// QEMU opens as a serial device (-chardev serial), so the guest's line settings arrive on
// it as the speed and frame of the slave.
#pragma once

#include <termios.h>

#include <string>

#include "serial/pty.h"

namespace vm_host {

class Line {
public:
    explicit Line(std::string name);
    const std::string& name() const { return name_; }
    const std::string& slavePath() const { return pty_.slavePath(); }
    int master() const { return pty_.master(); }
    // The slave's settings, as QEMU last set them from the guest's UART.
    termios Settings() const { return pty_.SlaveTermios(); }

    std::string fromGuest;  // received and not yet taken
    std::string toGuest;    // not yet written

private:
    std::string name_;
    // Its slave descriptor keeps the master readable before QEMU opens the slave and
    // after it ends.
    serial_test::Pty pty_;
};

}  // namespace vm_host
