#include "platform/win32/parts.h"

#include <cderr.h>
#include <commdlg.h>

#include <algorithm>
#include <vector>

namespace platform::win32 {
namespace {

// Names as long as the system allows.
constexpr DWORD kFileBufferSize = 32768;

// No read-only box; a typed name that does not exist is still taken (the load then
// reports it); no question before replacing a file; no extension added; the dialog can
// be resized; the process keeps its working folder; the file is not added to the
// system's list of recent documents.
constexpr DWORD kFlags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_NOCHANGEDIR | OFN_DONTADDTORECENT;

}  // namespace

std::wstring DialogFilter(const std::string& filter) {
    std::wstring out = Widen(filter);
    for (wchar_t& c : out)
        if (c == L'|') c = L'\0';
    // Every part ends in a NUL and the list in one more.
    if (!out.empty() && out.back() != L'\0') out.push_back(L'\0');
    out.push_back(L'\0');
    return out;
}

DialogRequest Win32FileDialog::Request() const {
    DialogRequest request;
    request.filter = DialogFilter(Filter);
    request.file = FileName.wstring();
    request.filter_index = FilterIndex > 0 ? static_cast<DWORD>(FilterIndex) : 1;
    request.flags = kFlags;
    return request;
}

bool Win32FileDialog::Execute() {
    DialogRequest request = Request();
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<wchar_t> file(kFileBufferSize, L'\0');
        // A remembered name the dialog cannot take would keep it from opening at all.
        if (attempt == 0) request.file.copy(file.data(), std::min<std::size_t>(request.file.size(), kFileBufferSize - 1));

        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = owner_.window;
        dialog.lpstrFilter = request.filter.size() > 1 ? request.filter.c_str() : nullptr;
        dialog.nFilterIndex = request.filter_index;
        dialog.lpstrFile = file.data();
        dialog.nMaxFile = kFileBufferSize;
        dialog.Flags = request.flags;
        dialog.lpstrDefExt = nullptr;

        const BOOL confirmed = kind_ == Kind::Open ? ::GetOpenFileNameW(&dialog) : ::GetSaveFileNameW(&dialog);
        if (confirmed) {
            FileName = std::filesystem::path(std::wstring(file.data()));
            FilterIndex = static_cast<int>(dialog.nFilterIndex);
            return true;
        }
        if (::CommDlgExtendedError() != FNERR_INVALIDFILENAME) return false;
    }
    return false;
}

DialogRequest RequestOf(const FileDialog& dialog) { return dynamic_cast<const Win32FileDialog&>(dialog).Request(); }

}  // namespace platform::win32
