// Descriptors and byte queues for the host side of the virtual machine's lines.
#pragma once

#include <termios.h>

#include <string>

#include "serial/pty.h"

namespace vm_host {

[[noreturn]] void Fail(const std::string& what);

using serial_test::Fd;

void SetNonBlocking(int fd);

// Reads what is there without waiting; false at the end of the stream or on an error.
bool ReadAvailable(int fd, std::string& into);
// Writes as much of `queue` as the descriptor takes now and drops that from it; false on
// an error other than a full descriptor.
bool WriteSome(int fd, std::string& queue);

// Speed and frame of a line as "4800 8N1".
std::string FrameText(const termios& t);

}  // namespace vm_host
