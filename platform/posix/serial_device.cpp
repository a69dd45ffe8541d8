#include "platform/comm.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/posix/low_latency.h"
#include "platform/posix/own_terminal.h"
#include "platform/posix/port_names.h"
#include "platform/posix/port_open.h"
#include "platform/posix/uucp_lock.h"

namespace platform {
namespace {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        // Retrying close() after EINTR could close a descriptor another thread just got.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Lets Close() and Write() rouse a thread that sleeps in poll().
class WakeUp {
public:
    bool Create() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        read_ = UniqueFd(fds[0]);
        write_ = UniqueFd(fds[1]);
        return true;
    }
    int fd() const { return read_.get(); }
    // A full pipe is already readable, so a failed write loses no wake-up.
    void Signal() {
        const unsigned char one = 1;
        [[maybe_unused]] const ssize_t n = ::write(write_.get(), &one, 1);
    }
    void Drain() {
        unsigned char sink[64];
        while (::read(read_.get(), sink, sizeof sink) > 0) {
        }
    }

private:
    UniqueFd read_;
    UniqueFd write_;
};

struct Speed {
    std::uint32_t rate;
    speed_t code;
};

constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

std::optional<speed_t> SpeedCode(std::uint32_t rate) {
    for (const Speed& s : kSpeeds)
        if (s.rate == rate) return s.code;
    return std::nullopt;
}

// 0 for a speed outside the table (for instance one set by number through termios2).
std::uint32_t SpeedRate(speed_t code) {
    for (const Speed& s : kSpeeds)
        if (s.code == code) return s.rate;
    return 0;
}

std::optional<tcflag_t> SizeFlag(std::uint8_t byteSize) {
    switch (byteSize) {
        case 5: return CS5;
        case 6: return CS6;
        case 7: return CS7;
        case 8: return CS8;
        default: return std::nullopt;
    }
}

std::optional<tcflag_t> ParityFlags(std::uint8_t parity) {
    switch (parity) {
        case 0: return tcflag_t{0};
        case 1: return tcflag_t{PARENB | PARODD};
        case 2: return tcflag_t{PARENB};
#ifdef CMSPAR
        case 3: return tcflag_t{PARENB | CMSPAR | PARODD};
        case 4: return tcflag_t{PARENB | CMSPAR};
#endif
        default: return std::nullopt;
    }
}

#ifdef CMSPAR
constexpr tcflag_t kParityMask = PARENB | PARODD | CMSPAR;
#else
constexpr tcflag_t kParityMask = PARENB | PARODD;
#endif

constexpr tcflag_t kSoftwareFlow = IXON | IXOFF | IXANY;
#ifdef CRTSCTS
constexpr tcflag_t kHardwareFlow = CRTSCTS;
#else
constexpr tcflag_t kHardwareFlow = 0;
#endif

constexpr tcflag_t kRawInputOff =
    IGNBRK | BRKINT | PARMRK | IGNPAR | INPCK | ISTRIP | INLCR | IGNCR | ICRNL
#ifdef IUCLC
    | IUCLC
#endif
#ifdef IMAXBEL
    | IMAXBEL
#endif
    ;
constexpr tcflag_t kRawLocalOff = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ISIG | IEXTEN | NOFLSH
#ifdef ECHOCTL
                                  | ECHOCTL
#endif
#ifdef ECHOKE
                                  | ECHOKE
#endif
#ifdef ECHOPRT
                                  | ECHOPRT
#endif
#ifdef XCASE
                                  | XCASE
#endif
#ifdef PENDIN
                                  | PENDIN
#endif
#ifdef EXTPROC
                                  | EXTPROC
#endif
    ;
constexpr tcflag_t kLineMask = CSIZE | kParityMask | CSTOPB | CLOCAL | CREAD;

// A Windows port is always a raw 8-bit line; the program's protocol relies on that.
// XON/XOFF goes too, whatever the driver held: the replies 0x11 and 0x13 are data, and
// a 0x13 taken as XOFF would stop our output until a 0x11 came. Hardware flow control
// changes no byte, so it stays as the driver holds it.
void MakeRaw(termios& t, const termios& driver) {
    t.c_iflag &= ~(kRawInputOff | kSoftwareFlow);
    t.c_oflag = 0;
    t.c_lflag &= ~kRawLocalOff;
    t.c_cflag = (t.c_cflag & ~kHardwareFlow) | (driver.c_cflag & kHardwareFlow);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// Drivers accept what they can of a tcsetattr and report success, so look.
bool Took(const termios& want, const termios& got) {
    return cfgetospeed(&got) == cfgetospeed(&want) && cfgetispeed(&got) == cfgetispeed(&want) &&
           (got.c_cflag & kLineMask) == (want.c_cflag & kLineMask) &&
           (got.c_iflag & (kRawInputOff | kSoftwareFlow)) == 0 &&
           (got.c_oflag & OPOST) == 0 && (got.c_lflag & kRawLocalOff) == 0 &&
           got.c_cc[VMIN] == want.c_cc[VMIN] && got.c_cc[VTIME] == want.c_cc[VTIME];
}

// The line as the port had it before the program set its own, put back at close as
// terminal programs do, so that whoever uses the port next finds it as it was. Not on a
// port that has hung up or gone: there is nothing left to set, and a later open starts
// afresh.
std::optional<termios> SettingsBefore(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return std::nullopt;
    return t;
}

void PutBackSettings(int fd, const std::optional<termios>& before) {
    if (!before) return;
    pollfd state{fd, 0, 0};
    if (::poll(&state, 1, 0) < 0 || (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
    ::tcsetattr(fd, TCSANOW, &*before);
}

// A receipt is a few kilobytes; this much unsent output means the line is stuck.
constexpr std::size_t kMaxPendingOutput = std::size_t{1} << 20;

class PosixSerialDevice final : public SerialDevice {
public:
    PosixSerialDevice(UniqueFd fd, WakeUp wake, posix::UucpLock lock)
        : fd_(std::move(fd)), wake_(std::move(wake)), lock_(std::move(lock)), before_(SettingsBefore(fd_.get())) {}
    ~PosixSerialDevice() override { Close(); }

    bool GetSettings(LineSettings& settings) override {
        std::lock_guard lock(mutex_);
        termios t{};
        if (closed_ || ::tcgetattr(fd_.get(), &t) != 0) return false;
        settings.BaudRate = SpeedRate(cfgetospeed(&t));
        switch (t.c_cflag & CSIZE) {
            case CS5: settings.ByteSize = 5; break;
            case CS6: settings.ByteSize = 6; break;
            case CS7: settings.ByteSize = 7; break;
            default: settings.ByteSize = 8; break;
        }
        if ((t.c_cflag & PARENB) == 0) {
            settings.Parity = 0;
        } else {
            const bool odd = (t.c_cflag & PARODD) != 0;
#ifdef CMSPAR
            if ((t.c_cflag & CMSPAR) != 0)
                settings.Parity = odd ? 3 : 4;
            else
#endif
                settings.Parity = odd ? 1 : 2;
        }
        settings.StopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 0;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&t);
        settings.native.assign(bytes, bytes + sizeof t);
        return true;
    }

    bool SetSettings(const LineSettings& settings) override {
        const auto speed = SpeedCode(settings.BaudRate);
        const auto size = SizeFlag(settings.ByteSize);
        const auto parity = ParityFlags(settings.Parity);
        if (!speed || !size || !parity || (settings.StopBits != 0 && settings.StopBits != 2))
            return false;

        std::lock_guard lock(mutex_);
        termios driver{};
        if (closed_ || ::tcgetattr(fd_.get(), &driver) != 0) return false;
        termios t = driver;
        if (settings.native.size() == sizeof t) std::memcpy(&t, settings.native.data(), sizeof t);
        MakeRaw(t, driver);
        t.c_cflag &= ~(CSIZE | kParityMask | CSTOPB);
        t.c_cflag |= *size | *parity | CLOCAL | CREAD;
        if (settings.StopBits == 2) t.c_cflag |= CSTOPB;
        if (cfsetospeed(&t, *speed) != 0 || cfsetispeed(&t, *speed) != 0) return false;
        if (::tcsetattr(fd_.get(), TCSANOW, &t) != 0) return false;
        termios got{};
        return ::tcgetattr(fd_.get(), &got) == 0 && Took(t, got);
    }

    bool Purge() override {
        std::lock_guard lock(mutex_);
        if (closed_ || ::tcflush(fd_.get(), TCIOFLUSH) != 0) return false;
        pending_.clear();
        pendingStart_ = 0;
        return true;
    }

    bool ArmReceiveEvent() override {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        armed_ = true;
        return true;
    }

    WaitResult Wait() override {
        for (;;) {
            pollfd fds[2] = {};
            {
                std::lock_guard lock(mutex_);
                if (closed_) return WaitResult::Closed;
                if (!armed_) return WaitResult::Failed;
                fds[0] = {fd_.get(), static_cast<short>(POLLIN | (PendingSize() > 0 ? POLLOUT : 0)), 0};
                fds[1] = {wake_.fd(), POLLIN, 0};
            }
            // Close() signals the pipe before it closes the device, so if the number in
            // fds[0] is reused meanwhile, the pipe still ends this poll and we look at
            // nothing else but closed_ afterwards.
            const int ready = ::poll(fds, 2, -1);
            const int pollError = errno;

            std::lock_guard lock(mutex_);
            if (closed_) return WaitResult::Closed;
            if (ready < 0) {
                if (pollError == EINTR) continue;
                return WaitResult::Failed;
            }
            // Drained only when it woke us, under the lock: what it announced (closing, or
            // output to move) is looked at in this pass or in the next one's watch list.
            if ((fds[1].revents & POLLIN) != 0) wake_.Drain();
            const short events = fds[0].revents;
            const bool broken = (events & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            // Output moves before input is reported: input the caller is slow to take
            // must not hold it up.
            const bool writeFailed = (events & POLLOUT) != 0 && !broken && !FlushPending();
            if ((events & POLLIN) != 0) {
                // A hung-up tty reports POLLIN forever with nothing behind it.
                if (!broken) return WaitResult::Received;
                int queued = 0;
                if (::ioctl(fd_.get(), FIONREAD, &queued) == 0 && queued > 0)
                    return WaitResult::Received;
                return WaitResult::Failed;
            }
            if (broken || writeFailed) return WaitResult::Failed;
        }
    }

    bool QueuedCount(std::uint32_t& count) override {
        std::lock_guard lock(mutex_);
        int queued = 0;
        if (closed_ || ::ioctl(fd_.get(), FIONREAD, &queued) != 0 || queued < 0) return false;
        count = static_cast<std::uint32_t>(queued);
        return true;
    }

    bool Read(unsigned char* data, std::uint32_t size, std::uint32_t& got) override {
        std::lock_guard lock(mutex_);
        got = 0;
        if (closed_ || (data == nullptr && size > 0)) return false;
        if (size == 0) return true;
        for (;;) {
            const ssize_t n = ::read(fd_.get(), data, size);
            if (n > 0) {
                got = static_cast<std::uint32_t>(n);
                return true;
            }
            // With VMIN=1 a tty returns 0 only once it has hung up.
            if (n == 0) return false;
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
    }

    bool Write(const unsigned char* data, std::uint32_t size) override {
        std::lock_guard lock(mutex_);
        if (closed_ || (data == nullptr && size > 0)) return false;
        if (size == 0) return true;
        // Older output goes first; if the device has failed, the new bytes are not taken.
        if (PendingSize() > 0 && !FlushPending()) return false;
        if (PendingSize() + size > kMaxPendingOutput) return false;

        if (PendingSize() > 0) {
            pending_.insert(pending_.end(), data, data + size);
            return true;
        }
        const auto sent = WriteSome(data, size);
        if (!sent) return false;
        if (*sent == size) return true;
        pending_.assign(data + *sent, data + size);
        pendingStart_ = 0;
        // The waiter must add POLLOUT to what it watches.
        wake_.Signal();
        return true;
    }

    void Close() override {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        wake_.Signal();
        pending_.clear();
        pendingStart_ = 0;
        // Unsent output would otherwise hold close() for the driver's drain time-out.
        ::tcflush(fd_.get(), TCOFLUSH);
        PutBackSettings(fd_.get(), before_);
        // A pty keeps its exclusive mark past the last close while the other end is open.
        ::ioctl(fd_.get(), TIOCNXCL);
        lowLatency_.GiveBack(fd_.get());
        // A waiter's poll may still hold the file for a moment after our close, and the
        // lock would go only with that; unlock now so that the next open succeeds.
        ::flock(fd_.get(), LOCK_UN);
        fd_.reset();
        lock_.Release();
    }

private:
    std::size_t PendingSize() const { return pending_.size() - pendingStart_; }

    // Bytes the driver took (possibly fewer than offered), or nothing after a real error.
    std::optional<std::size_t> WriteSome(const unsigned char* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_.get(), data + done, size - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                return std::nullopt;
            }
        }
        return done;
    }

    bool FlushPending() {
        const auto sent = WriteSome(pending_.data() + pendingStart_, PendingSize());
        if (!sent) return false;
        pendingStart_ += *sent;
        if (pendingStart_ == pending_.size()) {
            pending_.clear();
            pendingStart_ = 0;
        } else if (pendingStart_ > pending_.size() / 2) {
            // Sent bytes would otherwise stay in memory until the last one has gone.
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingStart_));
            pendingStart_ = 0;
        }
        return true;
    }

    std::mutex mutex_;
    UniqueFd fd_;
    // Declared after fd_, so asked once the device is open and exclusively ours.
    posix::LowLatency lowLatency_ = posix::LowLatency::Ask(fd_.get());
    WakeUp wake_;
    posix::UucpLock lock_;
    std::optional<termios> before_;
    bool closed_ = false;
    bool armed_ = false;
    std::vector<unsigned char> pending_;
    std::size_t pendingStart_ = 0;
};

}  // namespace

std::unique_ptr<SerialDevice> SerialDevice::OpenDevice(const std::string& name) {
    WakeUp wake;
    if (!wake.Create()) return nullptr;
    posix::PortOpening opening =
        posix::OpenPort(name, {std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")});
    if (opening.refusal != posix::OpenRefusal::None) return nullptr;
    UniqueFd fd(opening.ReleaseFd());
    return std::unique_ptr<SerialDevice>(new PosixSerialDevice(std::move(fd), std::move(wake), std::move(opening.lock)));
}

}  // namespace platform
