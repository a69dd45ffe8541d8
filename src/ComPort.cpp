#include "ComPort.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

#include "Unit1.h"
#include "platform/comm.h"
#include "platform/cp1251_literal.h"
#include "platform/threads.h"

std::int32_t priem_pos = 0;
std::int32_t priem_last = 0;

struct TPortLink {
    TPortLink(std::unique_ptr<platform::SerialDevice> device, std::string name)
        : FHandle(std::move(device)), FDeviceName(std::move(name)) {}

    // Held around every use of the device but the wait itself, which Close() ends.
    std::mutex lock;
    const std::unique_ptr<platform::SerialDevice> FHandle;
    const std::string FDeviceName;
    // The port's destruction has begun: the thread must not use the device again.
    bool destroyed = false;
    // The thread has ended and freed itself: the port must not touch it.
    bool ended = false;
    TReadThread* FReadThread = nullptr;
};

class TReadThread : public platform::Thread {
public:
    explicit TReadThread(std::shared_ptr<TPortLink> port) : FPort(std::move(port)) {
        if (!FPort->FHandle->PrepareWaits()) throw EComPortError("Error creating read event");
        // Set here, not in Execute: a port destroyed before the run begins skips Execute,
        // and the thread must still free itself.
        SetFreeOnTerminate(true);
    }

    ~TReadThread() override {
        std::lock_guard guard(FPort->lock);
        FPort->ended = true;
    }

protected:
    void Execute() override;

private:
    // Runs on the main thread while this thread waits in Synchronize.
    void DeliverReply();

    std::array<unsigned char, 600> FBuffer{};
    std::shared_ptr<TPortLink> FPort;
    std::uint32_t FBytesRead = 0;
};

TComPort::TComPort(std::uint32_t PortNumber, std::int32_t Baud) {
    std::string name = "\\\\.\\COM" + std::to_string(PortNumber);
    auto device = platform::SerialDevice::Open(name);
    if (!device) throw EComPortError("Ошибка подключения  COM порта"_cp1251);
    // From here on the device closes with the link, exactly once, whatever fails.
    FLink = std::make_shared<TPortLink>(std::move(device), name);
    platform::SerialDevice& handle = *FLink->FHandle;

    platform::LineSettings dcb;
    if (!handle.GetSettings(dcb)) throw EComPortError("Error setting port " + name + " state");
    dcb.BaudRate = static_cast<std::uint32_t>(Baud);
    dcb.ByteSize = 8;
    dcb.Parity = 0;
    dcb.StopBits = 0;
    if (!handle.SetSettings(dcb)) throw EComPortError("Error setting port " + name + " state");
    if (!handle.Purge()) throw EComPortError("Error purging port " + name);
    if (!handle.ArmReceiveEvent()) throw EComPortError("Error setting port " + name + " mask");
    if (!handle.PrepareWrites()) throw EComPortError("Error creating write event");

    TReadThread* thread = platform::Thread::Launch<TReadThread>(FLink);
    std::lock_guard guard(FLink->lock);
    FLink->FReadThread = thread;
}

TComPort::~TComPort() {
    std::lock_guard guard(FLink->lock);
    FLink->destroyed = true;
    if (!FLink->ended) FLink->FReadThread->Terminate();
    // Ends the thread's wait; the device is free for the next open when this returns.
    FLink->FHandle->Close();
}

const std::string& TComPort::DeviceName() const { return FLink->FDeviceName; }

bool TComPort::ReceiveThreadRunning() const {
    std::lock_guard guard(FLink->lock);
    return !FLink->ended;
}

void TComPort::Write(std::span<const unsigned char> Buffer, std::uint8_t Count) {
    priem_pos = 0;
    auto count = static_cast<std::uint32_t>(std::min<std::size_t>(Count, Buffer.size()));
    if (!FLink->FHandle->Write(Buffer.data(), count)) throw EComPortError("Error writing port " + FLink->FDeviceName);
}

void TReadThread::Execute() {
    platform::SerialDevice& device = *FPort->FHandle;
    const std::string& name = FPort->FDeviceName;
    while (!Terminated()) {
        platform::WaitResult woke = device.Wait();
        std::unique_lock guard(FPort->lock);
        if (Terminated() || FPort->destroyed) break;
        if (woke != platform::WaitResult::Received) throw EComPortError("Error waiting port " + name + " event");
        std::uint32_t queued = 0;
        if (!device.QueuedCount(queued)) throw EComPortError("Error clearing port " + name);
        if (queued == 0) continue;
        // Never more than the buffer holds; the rest is read in the next passes.
        FBytesRead = std::min<std::uint32_t>(queued, FBuffer.size());
        if (!device.Read(FBuffer.data(), FBytesRead, FBytesRead)) throw EComPortError("Error reading port " + name);
        guard.unlock();
        if (FBytesRead > 0) Synchronize([this] { DeliverReply(); });
    }
}

void TReadThread::DeliverReply() {
    // A batch read just before its port was destroyed answers nothing that is still awaited.
    if (Terminated() || !Form1) return;
    priem_last = static_cast<std::int32_t>(FBytesRead);
    const auto capacity = static_cast<std::int32_t>(Form1->otvet.size());
    for (std::uint32_t i = 0; i < FBytesRead; ++i) {
        if (Form1->priem_count < std::numeric_limits<std::int32_t>::max()) ++Form1->priem_count;
        std::int32_t position = priem_pos + static_cast<std::int32_t>(i);
        if (position < capacity) Form1->otvet[position] = FBuffer[i];
    }
    // Counts what was stored: nothing goes past the buffer's end.
    priem_pos = std::min(priem_pos + priem_last, capacity);
    Form1->perehod();
}
