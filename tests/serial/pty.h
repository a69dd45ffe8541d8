// Real pseudo-terminals and scratch folders for the serial tests.
#pragma once

#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace serial_test {

using Bytes = std::vector<unsigned char>;

// Long enough that only a hang or a lost wake-up runs into it.
inline constexpr std::chrono::seconds kDeadline{10};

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
    void reset();

private:
    int fd_ = -1;
};

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Sets (or with null, unsets) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A pty pair: the master is the peer (the cash register), the slave is our serial line.
// An extra slave descriptor stays open to look at the line's termios from outside.
class Pty {
public:
    Pty();
    const std::string& slavePath() const { return slavePath_; }
    int master() const { return master_.get(); }
    termios SlaveTermios() const;
    void SetSlaveTermios(const termios& t) const;
    // The far end goes away, as when the cable or the USB adapter is pulled.
    void CloseMaster() { master_.reset(); }

    void PeerWrite(const Bytes& data) const;
    // Reads from the peer side until `size` bytes have come or nothing comes for kDeadline.
    Bytes PeerRead(std::size_t size) const;
    // Reads until the data ends with `tail` (or nothing comes for kDeadline).
    Bytes PeerReadUntil(const Bytes& tail) const;

private:
    Fd master_;
    std::string slavePath_;
    Fd observer_;
};

// A serial port as the kernel brings it up at boot (`ixon icrnl opost onlcr icanon echo
// hupcl` at 9600), with IXOFF and IXANY on as well, as another program may leave it.
termios AsBootedWithXonXoff(termios t);

void MakeSymlink(const std::string& target, const std::string& link);
void MakeDirs(const std::string& path);
int OpenDescriptorCount();

// A byte stream with no short period, so a lost, doubled or reordered block shows.
Bytes Pattern(std::size_t size, unsigned seed = 1);

}  // namespace serial_test
