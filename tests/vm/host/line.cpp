#include "line.h"

#include <utility>

namespace vm_host {

Line::Line(std::string name) : name_(std::move(name)) {
    termios t = pty_.SlaveTermios();
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    pty_.SetSlaveTermios(t);
}

}  // namespace vm_host
