#include "platform/files.h"

#include <windows.h>

#include <algorithm>

#include "platform/common/allocation.h"
#include "platform/cp1251.h"
#include "platform/sysutils.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileHandle {
public:
    explicit FileHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~FileHandle() {
        if (valid()) ::CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    void Reset(HANDLE handle) {
        if (valid()) ::CloseHandle(handle_);
        handle_ = handle;
    }
    // Closes now so that an error of the close itself can be reported.
    bool Close() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return ::CloseHandle(handle) != FALSE;
    }

private:
    HANDLE handle_;
};

bool WriteAll(HANDLE file, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(file, bytes.data() + done, piece, &put, nullptr) || put == 0) return false;
        done += put;
    }
    return true;
}

bool SetDeleteOnClose(HANDLE file, bool on) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = on ? TRUE : FALSE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Scratch files are named ".<name>.veresk-XXXXXX.tmp" beside the file they replace.
std::wstring ScratchName(const std::wstring& target) {
    static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned counter = 0;
    unsigned long long seed = ::GetTickCount64() ^ (static_cast<unsigned long long>(::GetCurrentProcessId()) << 20) ^
                              (static_cast<unsigned long long>(++counter) * 0x9E3779B97F4A7C15ull);
    std::wstring name = L"." + target + L".veresk-";
    for (int i = 0; i < 6; ++i) {
        name.push_back(kLetters[seed % 36]);
        seed = seed / 36 * 6364136223846793005ull + 1442695040888963407ull;
    }
    return name + L".tmp";
}

// A save killed between giving up its scratch file's deletion and the replacement
// leaves the scratch file behind; one that no running save holds open can be deleted.
void RemoveLeftScratch(const fs::path& folder, const std::wstring& target) {
    WIN32_FIND_DATAW found{};
    const fs::path pattern = folder / (L"." + target + L".veresk-??????.tmp");
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ::DeleteFileW((folder / found.cFileName).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// Rewrites an existing file in place, its room reserved first so that a full disk is
// found before the old content is touched.
bool RewriteInPlace(HANDLE file, std::string_view bytes) {
    LARGE_INTEGER old_size{};
    if (!::GetFileSizeEx(file, &old_size)) return false;
    if (static_cast<unsigned long long>(old_size.QuadPart) < bytes.size()) {
        FILE_ALLOCATION_INFO room{};
        room.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes.size());
        if (!::SetFileInformationByHandle(file, FileAllocationInfo, &room, sizeof room)) return false;
    }
    LARGE_INTEGER start{};
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(bytes.size());
    return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && WriteAll(file, bytes) &&
           ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file) && ::FlushFileBuffers(file);
}

bool IsSharingError(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
           error == ERROR_LOCK_VIOLATION;
}

}  // namespace

std::string PathText(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    return cp1251::Encode(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::string ReadWholeFile(const std::filesystem::path& path, std::size_t most) {
    auto cannot_open = [&] { return Exception("Cannot open file " + PathText(path)); };
    // Readers share; a writer holding the file keeps us out, and we keep writers out.
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open.
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    // Only files on disk: a pipe or a device would fail or never end.
    if (!file.valid() || ::GetFileType(file.get()) != FILE_TYPE_DISK) throw cannot_open();
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) throw Exception("Stream read error");

    // A file that grows while we read is read as it was when opened.
    const auto wanted = static_cast<std::size_t>(std::min<unsigned long long>(static_cast<unsigned long long>(size.QuadPart), most));
    std::string bytes;
    AllocationFailureAs("Stream read error", [&] { bytes.resize(wanted); });
    std::size_t done = 0;
    while (done < wanted) {
        DWORD got = 0;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(wanted - done, 1u << 30));
        if (!::ReadFile(file.get(), bytes.data() + done, piece, &got, nullptr)) throw Exception("Stream read error");
        if (got == 0) break;  // it shrank meanwhile
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    auto cannot_create = [&] { return Exception("Cannot create file " + PathText(path)); };
    auto write_error = [&] { return Exception("Stream write error " + PathText(path)); };

    // The old file: only a file on disk, writable by us, and held by no one else. A link
    // is followed to the file it names, which gets the new content.
    fs::path target = path;
    bool exists = false;
    {
        FileHandle current(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (current.valid()) {
            BY_HANDLE_FILE_INFORMATION info{};
            if (::GetFileType(current.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(current.get(), &info) ||
                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                throw cannot_create();
            exists = true;
            std::wstring final_path(32768, L'\0');
            const DWORD length = ::GetFinalPathNameByHandleW(current.get(), final_path.data(),
                                                             static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
            if (length > 0 && length < final_path.size()) {
                final_path.resize(length);
                target = final_path;
            }
        } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
            throw cannot_create();
        }
    }
    if (!target.has_filename()) throw cannot_create();
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(L".");
    const std::wstring name = target.filename().wstring();

    RemoveLeftScratch(folder, name);
    fs::path scratch_path;
    FileHandle scratch;
    for (int attempt = 0; attempt < 100 && !scratch.valid(); ++attempt) {
        scratch_path = folder / ScratchName(name);
        scratch.Reset(::CreateFileW(scratch_path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!scratch.valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!scratch.valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) throw write_error();
        if (!exists) throw cannot_create();
        // No scratch file beside it (a folder we may not write): the file in place.
        FileHandle current(::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!current.valid()) throw cannot_create();
        if (!RewriteInPlace(current.get(), bytes) || !current.Close()) throw write_error();
        return;
    }
    // Until the replacement the scratch file goes when its handle does, a killed save's too.
    const bool deleted_on_close = SetDeleteOnClose(scratch.get(), true);
    auto discard = [&] {
        if (!deleted_on_close) ::DeleteFileW(scratch_path.c_str());
    };
    if (!WriteAll(scratch.get(), bytes) || !::FlushFileBuffers(scratch.get())) {
        scratch.Close();
        discard();
        throw write_error();
    }
    if (deleted_on_close && !SetDeleteOnClose(scratch.get(), false)) {
        scratch.Close();
        throw write_error();
    }
    if (!scratch.Close()) {
        ::DeleteFileW(scratch_path.c_str());
        throw write_error();
    }

    // The old file's attributes and permissions stay with the name.
    bool replaced = exists && ::ReplaceFileW(target.c_str(), scratch_path.c_str(), nullptr,
                                             REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr);
    if (!replaced && exists && IsSharingError(::GetLastError())) {
        ::DeleteFileW(scratch_path.c_str());
        throw cannot_create();
    }
    if (!replaced) replaced = ::MoveFileExW(scratch_path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!replaced) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(scratch_path.c_str());
        throw IsSharingError(error) ? cannot_create() : write_error();
    }
}

}  // namespace platform
