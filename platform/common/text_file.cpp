#include <utility>

#include "platform/common/allocation.h"
#include "platform/files.h"
#include "platform/sysutils.h"
#include "platform/text_lines.h"

namespace platform {

std::string ReadTextFile(const std::filesystem::path& path) {
    // One byte past the capacity tells a text that does not fit, unless a NUL ends it
    // before; nothing further can change the text.
    std::string bytes = ReadWholeFile(path, kMemoCapacity + 1);
    std::string text = AllocationFailureAs("Text exceeds memo capacity", [&] { return TextFromFileBytes(std::move(bytes)); });
    if (text.size() > kMemoCapacity) throw Exception("Text exceeds memo capacity");
    return text;
}

}  // namespace platform
