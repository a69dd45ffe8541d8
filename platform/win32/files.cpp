#include "platform/files.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "platform/cp1251.h"
#include "platform/sysutils.h"

namespace platform {
namespace {

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (valid()) ::CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    // Closes now so that an error of the close itself can be reported.
    bool Close() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return ::CloseHandle(handle) != FALSE;
    }

private:
    HANDLE handle_;
};

}  // namespace

std::string PathText(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    return cp1251::Encode(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    auto cannot_open = [&] { return Exception("Cannot open file " + PathText(path)); };
    // Readers share; a writer holding the file keeps us out, and we keep writers out.
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    // Only files on disk: a pipe or a device would fail or never end.
    if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK) throw cannot_open();
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) throw Exception("Stream read error");
    if (static_cast<unsigned long long>(size.QuadPart) > std::numeric_limits<std::size_t>::max() / 2)
        throw Exception("Stream read error");

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    char chunk[1 << 16];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) throw Exception("Stream read error");
        if (got == 0) break;
        bytes.append(chunk, got);
    }
    return bytes;
}

void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    // Shared with no one. CREATE_ALWAYS empties an existing file only once the open has
    // passed the sharing check, so a file someone else holds stays untouched.
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw Exception("Cannot create file " + PathText(path));

    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(file.get(), bytes.data() + done, piece, &put, nullptr) || put == 0)
            throw Exception("Stream write error");
        done += put;
    }
    if (!file.Close()) throw Exception("Stream write error");
}

}  // namespace platform
