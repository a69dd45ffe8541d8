#include "platform/comm.h"

#include <windows.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "platform/cp1251.h"

namespace platform {
namespace {

// A receipt is a few kilobytes; this much unsent output means the line is stuck.
constexpr std::size_t kMaxPendingOutput = std::size_t{1} << 20;
// How long a read of bytes already queued may take before it is cancelled.
constexpr DWORD kShortWaitMs = 2000;

HANDLE NewManualResetEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// A port keeps the settings the last program left on it. The register's replies are
// bytes of any value, 0x11 and 0x13 among them: nothing on the line may take, change or
// drop one. So no XON/XOFF either way, no NUL stripping, no error character in place of
// a damaged byte, and no bytes thrown away while DSR is off. Hardware flow control and
// the modem lines stay as the driver holds them.
void MakeTransparent(DCB& dcb) {
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fDsrSensitivity = FALSE;
}

// One write the driver has not finished: its bytes are the port's own copy until then.
struct PendingWrite {
    OVERLAPPED overlapped{};
    std::vector<unsigned char> bytes;
};

class Win32SerialDevice final : public SerialDevice {
public:
    Win32SerialDevice(HANDLE handle, HANDLE closed_event) : handle_(handle), closed_event_(closed_event) {}

    ~Win32SerialDevice() override {
        Close();
        for (HANDLE event : spare_write_events_) ::CloseHandle(event);
        if (wait_.hEvent) ::CloseHandle(wait_.hEvent);
        if (read_.hEvent) ::CloseHandle(read_.hEvent);
        ::CloseHandle(closed_event_);
    }

    bool GetSettings(LineSettings& settings) override {
        std::lock_guard lock(mutex_);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (closed_ || !::GetCommState(handle_, &dcb)) return false;
        settings.BaudRate = dcb.BaudRate;
        settings.ByteSize = dcb.ByteSize;
        settings.Parity = dcb.Parity;
        settings.StopBits = dcb.StopBits;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&dcb);
        settings.native.assign(bytes, bytes + sizeof dcb);
        return true;
    }

    bool SetSettings(const LineSettings& settings) override {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        // The driver's own settings travel unchanged; only the four named ones are ours.
        if (settings.native.size() == sizeof dcb) {
            std::memcpy(&dcb, settings.native.data(), sizeof dcb);
        } else if (!::GetCommState(handle_, &dcb)) {
            return false;
        }
        dcb.DCBlength = sizeof dcb;
        dcb.BaudRate = settings.BaudRate;
        dcb.ByteSize = settings.ByteSize;
        dcb.Parity = settings.Parity;
        dcb.StopBits = settings.StopBits;
        MakeTransparent(dcb);
        return ::SetCommState(handle_, &dcb) != FALSE;
    }

    bool Purge() override {
        std::lock_guard lock(mutex_);
        return !closed_ && ::PurgeComm(handle_, PURGE_TXCLEAR | PURGE_RXCLEAR);
    }

    bool ArmReceiveEvent() override {
        std::lock_guard lock(mutex_);
        if (closed_ || !::SetCommMask(handle_, EV_RXCHAR)) return false;
        armed_ = true;
        return true;
    }

    bool PrepareWrites() override {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        if (!spare_write_events_.empty() || !writes_.empty()) return true;
        HANDLE event = NewManualResetEvent();
        if (!event) return false;
        spare_write_events_.push_back(event);
        writes_prepared_ = true;
        return true;
    }

    bool PrepareWaits() override {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        if (!wait_.hEvent) wait_.hEvent = NewManualResetEvent();
        if (!read_.hEvent) read_.hEvent = NewManualResetEvent();
        return wait_.hEvent && read_.hEvent;
    }

    WaitResult Wait() override {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (closed_) return WaitResult::Closed;
                if (!armed_ || !wait_.hEvent) return WaitResult::Failed;
                ReapWrites();
                // The receive event fires when a byte arrives, not while bytes wait in
                // the queue: those that came since the last read would sleep there.
                DWORD errors = 0;
                COMSTAT status{};
                if (!::ClearCommError(handle_, &errors, &status)) return WaitResult::Failed;
                if (status.cbInQue > 0) return WaitResult::Received;
                if (!wait_in_flight_) {
                    events_ = 0;
                    ::ResetEvent(wait_.hEvent);
                    if (::WaitCommEvent(handle_, &events_, &wait_)) {
                        if (events_ & EV_RXCHAR) return WaitResult::Received;
                        continue;
                    }
                    if (::GetLastError() != ERROR_IO_PENDING) return WaitResult::Failed;
                    wait_in_flight_ = true;
                }
            }
            // Outside the lock, so that Close() can run; it sets closed_event_ first.
            HANDLE events[] = {wait_.hEvent, closed_event_};
            const DWORD woke = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);

            std::lock_guard lock(mutex_);
            if (closed_) return WaitResult::Closed;
            if (woke != WAIT_OBJECT_0) return WaitResult::Failed;
            DWORD ignored = 0;
            if (!::GetOverlappedResult(handle_, &wait_, &ignored, FALSE)) {
                if (::GetLastError() == ERROR_IO_INCOMPLETE) continue;
                wait_in_flight_ = false;
                return WaitResult::Failed;
            }
            wait_in_flight_ = false;
            if (events_ & EV_RXCHAR) return WaitResult::Received;
            // Anything else (the mask changed, say): look at the queue again.
        }
    }

    bool QueuedCount(std::uint32_t& count) override {
        std::lock_guard lock(mutex_);
        DWORD errors = 0;
        COMSTAT status{};
        if (closed_ || !::ClearCommError(handle_, &errors, &status)) return false;
        count = status.cbInQue;
        return true;
    }

    bool Read(unsigned char* data, std::uint32_t size, std::uint32_t& got) override {
        std::lock_guard lock(mutex_);
        got = 0;
        if (closed_ || (data == nullptr && size > 0) || !read_.hEvent) return false;
        if (size == 0) return true;
        ::ResetEvent(read_.hEvent);
        DWORD read = 0;
        if (!::ReadFile(handle_, data, size, nullptr, &read_)) {
            if (::GetLastError() != ERROR_IO_PENDING) return false;
            // Even bytes already queued may come back as pending (Wine's driver always
            // does so): wait for them instead of failing. The port's time-outs make a
            // read return at once with what is there, so this is short; should the
            // driver still hold on, the read is cancelled, and its end waited for,
            // since the driver writes into our buffer until then.
            if (::WaitForSingleObject(read_.hEvent, kShortWaitMs) != WAIT_OBJECT_0) ::CancelIoEx(handle_, &read_);
        }
        if (!::GetOverlappedResult(handle_, &read_, &read, TRUE)) {
            // Cancelled without data: nothing was queued after all.
            return ::GetLastError() == ERROR_OPERATION_ABORTED;
        }
        got = read;
        return true;
    }

    bool Write(const unsigned char* data, std::uint32_t size) override {
        std::lock_guard lock(mutex_);
        if (closed_ || (data == nullptr && size > 0) || !writes_prepared_) return false;
        if (size == 0) return true;
        // If the device has failed an earlier write, the new bytes are not taken.
        if (!ReapWrites()) return false;
        if (PendingBytes() + size > kMaxPendingOutput) return false;

        auto write = std::make_unique<PendingWrite>();
        write->bytes.assign(data, data + size);
        write->overlapped.hEvent = TakeWriteEvent();
        if (!write->overlapped.hEvent) return false;
        if (!::WriteFile(handle_, write->bytes.data(), size, nullptr, &write->overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            spare_write_events_.push_back(write->overlapped.hEvent);
            return false;
        }
        // Done at once or still under way: either way its end is collected later.
        writes_.push_back(std::move(write));
        return true;
    }

    void Close() override {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        ::SetEvent(closed_event_);
        // A mask of nothing ends a pending WaitCommEvent; cancelling ends the rest.
        ::SetCommMask(handle_, 0);
        ::CancelIoEx(handle_, nullptr);
        // The driver writes into our OVERLAPPEDs and buffers until each operation has
        // ended, which cancelling makes prompt: wait for that before the handle goes.
        DWORD ignored = 0;
        if (wait_in_flight_) ::GetOverlappedResult(handle_, &wait_, &ignored, TRUE);
        wait_in_flight_ = false;
        for (auto& write : writes_) {
            ::GetOverlappedResult(handle_, &write->overlapped, &ignored, TRUE);
            spare_write_events_.push_back(write->overlapped.hEvent);
        }
        writes_.clear();
        ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    std::size_t PendingBytes() const {
        std::size_t total = 0;
        for (const auto& write : writes_) total += write->bytes.size();
        return total;
    }

    HANDLE TakeWriteEvent() {
        if (spare_write_events_.empty()) return NewManualResetEvent();
        HANDLE event = spare_write_events_.back();
        spare_write_events_.pop_back();
        return event;
    }

    // Collects the writes that have ended, oldest first; false if one of them failed.
    bool ReapWrites() {
        while (!writes_.empty() && HasOverlappedIoCompleted(&writes_.front()->overlapped)) {
            PendingWrite& write = *writes_.front();
            DWORD sent = 0;
            if (!::GetOverlappedResult(handle_, &write.overlapped, &sent, FALSE) || sent != write.bytes.size())
                write_failed_ = true;
            spare_write_events_.push_back(write.overlapped.hEvent);
            writes_.pop_front();
        }
        return !write_failed_;
    }

    std::mutex mutex_;
    HANDLE handle_;
    HANDLE closed_event_;
    bool closed_ = false;
    bool armed_ = false;
    bool writes_prepared_ = false;
    bool write_failed_ = false;
    bool wait_in_flight_ = false;
    DWORD events_ = 0;
    OVERLAPPED wait_{};
    OVERLAPPED read_{};
    std::deque<std::unique_ptr<PendingWrite>> writes_;
    std::vector<HANDLE> spare_write_events_;
};

}  // namespace

std::unique_ptr<SerialDevice> SerialDevice::OpenDevice(const std::string& name) {
    // "\\.\COMn" itself: the device namespace, so that COM10 and above open too.
    const std::u16string wide16 = cp1251::Decode(name);
    const std::wstring wide(wide16.begin(), wide16.end());
    HANDLE closed_event = NewManualResetEvent();
    if (!closed_event) return nullptr;
    // Exclusive (no sharing) and overlapped: the receive thread waits while the main
    // thread writes.
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // Only a serial device answers GetCommState: a file or a pipe of that name is no port.
    if (handle == INVALID_HANDLE_VALUE || !::GetCommState(handle, &dcb)) {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
        ::CloseHandle(closed_event);
        return nullptr;
    }
    // A read takes what is queued and returns at once.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    ::SetCommTimeouts(handle, &timeouts);
    // The UART's receive trigger (Device Manager's Receive Buffer, 14 bytes unless set
    // lower) holds each one-byte reply for a character time-out, yet it stays the
    // administrator's: IOCTL_SERIAL_SET_FIFO_CONTROL writes a register that cannot be
    // read back, so nothing could give the driver its own level again at close, and no
    // driver reports whether it honoured the request.
    return std::unique_ptr<SerialDevice>(new Win32SerialDevice(handle, closed_event));
}

}  // namespace platform
