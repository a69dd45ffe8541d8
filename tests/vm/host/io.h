// Descriptors and byte queues for the host side of the virtual machine's lines.
#pragma once

#include <termios.h>

#include <string>
#include <utility>

namespace vm_host {

[[noreturn]] void Fail(const std::string& what);

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

void SetNonBlocking(int fd);

// Reads what is there without waiting; false at the end of the stream or on an error.
bool ReadAvailable(int fd, std::string& into);
// Writes as much of `queue` as the descriptor takes now and drops that from it; false on
// an error other than a full descriptor.
bool WriteSome(int fd, std::string& queue);

std::string Hex(const std::string& bytes);
// False when `text` is not an even number of hex digits.
bool FromHex(const std::string& text, std::string& bytes);

// Speed and frame of a line as "4800 8N1".
std::string FrameText(const termios& t);

}  // namespace vm_host
