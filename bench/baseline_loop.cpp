#include "baseline_loop.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support.h"

namespace bench {
namespace {

void WriteAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("baseline: write failed");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void ExpectAcknowledge(int fd) {
    unsigned char reply = 0;
    for (;;) {
        const ssize_t n = ::read(fd, &reply, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) throw std::runtime_error("baseline: read failed");
        break;
    }
    if (reply != 'o') throw std::runtime_error("baseline: the register did not acknowledge");
}

}  // namespace

std::vector<LineBytes> WireBytes(const std::vector<std::string>& lines) {
    std::vector<LineBytes> out;
    for (const std::string& line : lines) {
        LineBytes bytes{};
        bytes.font = line.empty() ? '*' : static_cast<unsigned char>(line[0]);
        const std::string body = bytes.font == '!' ? line.substr(1) : line;
        bytes.frame.fill(' ');
        for (std::size_t i = 0; i < body.size() && i < bytes.frame.size(); ++i) {
            auto c = static_cast<unsigned char>(body[i]);
            bytes.frame[i] = c >= 0xC0 && c <= 0xEF ? static_cast<unsigned char>(c - 0xC0) : c;
        }
        out.push_back(bytes);
    }
    return out;
}

double PrintWithBlockingLoop(const std::filesystem::path& device, const std::vector<LineBytes>& lines) {
    const auto start = Clock::now();
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("baseline: cannot open " + device.string());
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetspeed(&t, B4800);
    ::tcsetattr(fd, TCSANOW, &t);
    ::tcflush(fd, TCIOFLUSH);

    const unsigned char command = 0x99;
    for (const LineBytes& line : lines) {
        WriteAll(fd, &command, 1);
        ExpectAcknowledge(fd);
        WriteAll(fd, &line.font, 1);
        ExpectAcknowledge(fd);
        WriteAll(fd, line.frame.data(), line.frame.size());
        ExpectAcknowledge(fd);
    }
    ::close(fd);
    return SecondsSince(start);
}

}  // namespace bench
