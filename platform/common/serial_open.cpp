#include <mutex>

#include "platform/comm.h"

namespace platform {
namespace {

std::mutex open_mutex;
SerialDevice::OpenFunction& ReplacedOpen() {
    static SerialDevice::OpenFunction open;
    return open;
}

}  // namespace

std::unique_ptr<SerialDevice> SerialDevice::Open(const std::string& name) {
    OpenFunction open;
    {
        std::lock_guard lock(open_mutex);
        open = ReplacedOpen();
    }
    return open ? open(name) : OpenDevice(name);
}

void SerialDevice::ReplaceOpenForTests(OpenFunction open) {
    std::lock_guard lock(open_mutex);
    ReplacedOpen() = std::move(open);
}

}  // namespace platform
