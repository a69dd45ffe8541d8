#include "pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace serial_test {
namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

int DeadlineMs() { return static_cast<int>(std::chrono::milliseconds(kDeadline).count()); }

bool EndsWith(const Bytes& data, const Bytes& tail) {
    return data.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), data.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

}  // namespace

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "veresk-serial-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) Fail("mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

Pty::Pty() {
    master_ = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master_.get() < 0 || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0)
        Fail("posix_openpt");
    char name[128];
    if (::ptsname_r(master_.get(), name, sizeof name) != 0) Fail("ptsname_r");
    slavePath_ = name;
    observer_ = Fd(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (observer_.get() < 0) Fail("open " + slavePath_);
    const int flags = ::fcntl(master_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master_.get(), F_SETFL, flags | O_NONBLOCK) != 0) Fail("fcntl");
    // The slave keeps the settings a new pty has (IXON, ICRNL, OPOST, ICANON, ECHO on), as
    // a port the program meets would have them.
}

termios Pty::SlaveTermios() const {
    termios t{};
    if (::tcgetattr(observer_.get(), &t) != 0) Fail("tcgetattr");
    return t;
}

void Pty::SetSlaveTermios(const termios& t) const {
    if (::tcsetattr(observer_.get(), TCSANOW, &t) != 0) Fail("tcsetattr");
}

void Pty::PeerWrite(const Bytes& data) const {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(master_.get(), data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) Fail("write to master");
        pollfd p{master_.get(), POLLOUT, 0};
        if (::poll(&p, 1, DeadlineMs()) == 0) throw std::runtime_error("peer cannot write");
    }
}

Bytes Pty::PeerRead(std::size_t size) const {
    Bytes data;
    unsigned char buf[4096];
    while (data.size() < size) {
        pollfd p{master_.get(), POLLIN, 0};
        if (::poll(&p, 1, DeadlineMs()) <= 0) break;
        const ssize_t n = ::read(master_.get(), buf, std::min(sizeof buf, size - data.size()));
        if (n > 0)
            data.insert(data.end(), buf, buf + n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return data;
}

Bytes Pty::PeerReadUntil(const Bytes& tail) const {
    Bytes data;
    unsigned char buf[4096];
    while (!EndsWith(data, tail)) {
        pollfd p{master_.get(), POLLIN, 0};
        if (::poll(&p, 1, DeadlineMs()) <= 0) break;
        const ssize_t n = ::read(master_.get(), buf, sizeof buf);
        if (n > 0)
            data.insert(data.end(), buf, buf + n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return data;
}

termios AsBootedWithXonXoff(termios t) {
    t.c_iflag = ICRNL | IXON | IXOFF | IXANY;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS)) | CS8 | CREAD | HUPCL | CLOCAL;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    cfsetspeed(&t, B9600);
    return t;
}

void MakeSymlink(const std::string& target, const std::string& link) {
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    std::filesystem::create_symlink(target, link);
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

int OpenDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

Bytes Pattern(std::size_t size, unsigned seed) {
    Bytes data(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(x >> 24);
    }
    return data;
}

}  // namespace serial_test
