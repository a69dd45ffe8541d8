#include "platform/win32/win32_backend.h"

#include <sddl.h>

namespace platform::win32 {
namespace {

// One name for every session: the installer, elevated and perhaps in another session
// than the cashier's, looks for it in the global namespace.
constexpr wchar_t kRunningMarkName[] = L"Global\\" VERESK_RUNNING_MARK;

// Everyone may open the mark to wait on it, and no more: a cashier in another session
// holds it too, and no one but the system and the administrators may change it.
constexpr wchar_t kRunningMarkAccess[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100000;;;WD)";

}  // namespace

RunningMark::RunningMark() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kRunningMarkAccess, SDDL_REVISION_1, &descriptor,
                                                                 nullptr))
        descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // Made, or opened where another session made it first. The mark only tells others
    // that the program runs: the program runs without it.
    mutex_ = ::CreateMutexExW(descriptor ? &attributes : nullptr, kRunningMarkName, 0, SYNCHRONIZE);
    if (descriptor) ::LocalFree(descriptor);
}

RunningMark::~RunningMark() {
    if (mutex_) ::CloseHandle(mutex_);
}

}  // namespace platform::win32
