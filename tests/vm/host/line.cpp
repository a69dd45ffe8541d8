#include "line.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace vm_host {

Line::Line(std::string name) : name_(std::move(name)) {
    master_ = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (master_.get() < 0 || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) Fail("posix_openpt");
    char path[128];
    if (::ptsname_r(master_.get(), path, sizeof path) != 0) Fail("ptsname_r");
    slavePath_ = path;
    heldSlave_ = Fd(::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (heldSlave_.get() < 0) Fail("open " + slavePath_);
    termios t{};
    if (::tcgetattr(heldSlave_.get(), &t) != 0) Fail("tcgetattr " + slavePath_);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(heldSlave_.get(), TCSANOW, &t) != 0) Fail("tcsetattr " + slavePath_);
}

termios Line::Settings() const {
    termios t{};
    if (::tcgetattr(heldSlave_.get(), &t) != 0) Fail("tcgetattr " + slavePath_);
    return t;
}

}  // namespace vm_host
