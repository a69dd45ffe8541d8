#include "io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vm_host {

void Fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

void SetNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) Fail("fcntl");
}

bool ReadAvailable(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

bool WriteSome(int fd, std::string& queue) {
    while (!queue.empty()) {
        const ssize_t n = ::write(fd, queue.data(), queue.size());
        if (n > 0) {
            queue.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
    return true;
}

std::string FrameText(const termios& t) {
    static const struct {
        speed_t constant;
        const char* text;
    } speeds[] = {{B300, "300"},     {B1200, "1200"},   {B2400, "2400"},     {B4800, "4800"},
                  {B9600, "9600"},   {B19200, "19200"}, {B38400, "38400"},   {B57600, "57600"},
                  {B115200, "115200"}};
    std::string text = "other";
    for (const auto& s : speeds)
        if (cfgetospeed(&t) == s.constant) text = s.text;
    const tcflag_t size = t.c_cflag & CSIZE;
    text += ' ';
    text += size == CS5 ? '5' : size == CS6 ? '6' : size == CS7 ? '7' : '8';
    text += !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    text += (t.c_cflag & CSTOPB) ? '2' : '1';
    return text;
}

}  // namespace vm_host
