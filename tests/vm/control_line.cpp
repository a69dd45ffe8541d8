#include "control_line.h"

#include "hex.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace vm {
namespace {

using Clock = std::chrono::steady_clock;
// Long enough for the slowest request (a register that stops), short of a hang.
constexpr auto kReplyLimit = std::chrono::seconds(30);

std::string FromHex(const std::string& text) {
    std::string bytes;
    if (text != "-" && !vm::FromHex(text, bytes)) throw std::runtime_error("host: bad hex");
    return bytes;
}

class Control {
public:
    Control() {
        const char* path = std::getenv("VERESK_VM_CONTROL");
        fd_ = ::open(path ? path : "/dev/ttyS2", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open the control line");
        // The control line is ours to set: raw, so that requests pass as written.
        termios t{};
        ::tcgetattr(fd_, &t);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetspeed(&t, B115200);
        ::tcsetattr(fd_, TCSANOW, &t);
        ::tcflush(fd_, TCIOFLUSH);
    }
    ~Control() { ::close(fd_); }

    // One request, one line of answer; the answer's words after "ok".
    std::string Ask(const std::string& request) {
        std::string out = request + "\n";
        const auto limit = Clock::now() + kReplyLimit;
        while (!out.empty()) {
            const ssize_t n = ::write(fd_, out.data(), out.size());
            if (n > 0) out.erase(0, static_cast<std::size_t>(n));
            else Await(POLLOUT, limit);
        }
        std::size_t end;
        while ((end = in_.find('\n')) == std::string::npos) {
            Await(POLLIN, limit);
            char buf[4096];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) in_.append(buf, static_cast<std::size_t>(n));
        }
        const std::string answer = in_.substr(0, end);
        in_.erase(0, end + 1);
        if (answer == "ok") return {};
        if (answer.rfind("ok ", 0) == 0) return answer.substr(3);
        throw std::runtime_error("host: '" + request.substr(0, 80) + "': " + answer);
    }

private:
    void Await(short events, Clock::time_point limit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
        pollfd p{fd_, events, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0)
            throw std::runtime_error("no answer on the control line");
    }

    int fd_ = -1;
    std::string in_;
};

Control& TheControl() {
    static Control control;
    return control;
}

}  // namespace

const std::vector<LineUnderTest>& Lines() {
    static const std::vector<LineUnderTest> lines = {
        {"uart", "/dev/ttyS1", 2, true},
        {"usb", "/dev/ttyUSB0", 3, false},
    };
    return lines;
}

namespace host {

void Flush(const std::string& line) { TheControl().Ask("flush " + line); }

void Send(const std::string& line, const std::string& bytes) { TheControl().Ask("send " + line + " " + Hex(bytes)); }

std::string Take(const std::string& line, std::size_t size, int ms) {
    return FromHex(TheControl().Ask("recv " + line + " " + std::to_string(size) + " " + std::to_string(ms)));
}

std::string Frame(const std::string& line) { return TheControl().Ask("settings " + line); }

void StartRegister(const std::string& line, const std::vector<std::string>& options) {
    std::string request = "register " + line;
    for (const auto& option : options) request += " " + option;
    TheControl().Ask(request);
}

RegisterRun StopRegister(const std::string& line) {
    std::istringstream in(TheControl().Ask("stop " + line));
    RegisterRun run;
    std::string printed, errors, received;
    in >> run.status >> printed >> errors >> received;
    run.printed = FromHex(printed);
    run.errors = FromHex(errors);
    run.received = FromHex(received);
    return run;
}

}  // namespace host
}  // namespace vm
