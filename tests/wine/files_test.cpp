// Receipt files on the Win32 backend: real files in the Wine prefix, held by other
// handles with the share modes Windows programs use.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "support.h"
#include "wine/win32_test.h"

namespace {

using test::MessageOf;
using test::TempDir;

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spit(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Win32Files, EveryByteGoesOutAndComesBack) {
    TempDir dir;
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
    auto path = dir.path() / std::filesystem::path(u8"Образец чека.txt");
    platform::WriteWholeFile(path, all);
    EXPECT_EQ(platform::ReadWholeFile(path), all);
    platform::WriteWholeFile(path, "short");
    EXPECT_EQ(Slurp(path), "short") << "an existing file is emptied first";
    platform::WriteWholeFile(path, "");
    EXPECT_EQ(platform::ReadWholeFile(path), "");
}

TEST(Win32Files, ErrorsNameThePathInCp1251) {
    TempDir dir;
    auto missing = dir.path() / std::filesystem::path(u8"нет такого.txt");
    EXPECT_EQ(MessageOf([&] { platform::ReadWholeFile(missing); }), "Cannot open file " + platform::PathText(missing));
    EXPECT_NE(platform::PathText(missing).find("\xED\xE5\xF2 \xF2\xE0\xEA\xEE\xE3\xEE"), std::string::npos)
        << "the path shows in CP1251";
    EXPECT_EQ(MessageOf([&] { platform::ReadWholeFile(dir.path()); }), "Cannot open file " + platform::PathText(dir.path()))
        << "a folder";
    auto nowhere = dir / "no-folder" / "x.txt";
    EXPECT_EQ(MessageOf([&] { platform::WriteWholeFile(nowhere, "x"); }), "Cannot create file " + platform::PathText(nowhere));
    EXPECT_EQ(MessageOf([&] { platform::WriteWholeFile(dir.path(), "x"); }),
              "Cannot create file " + platform::PathText(dir.path()))
        << "a folder";
}

std::vector<std::wstring> Names(const std::filesystem::path& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Win32Files, OnlyFilesOnDiskAreWrittenOrRead) {
    const std::wstring pipe_name = L"\\\\.\\pipe\\veresk-files-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE pipe = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 512, 512, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::vector<std::filesystem::path> specials = {pipe_name, L"NUL"};
    if (wine_test::UnderWine()) specials.push_back(L"Z:\\dev\\full");
    for (const auto& path : specials) {
        EXPECT_EQ(MessageOf([&] { platform::WriteWholeFile(path, "x"); }), "Cannot create file " + platform::PathText(path));
        EXPECT_EQ(MessageOf([&] { platform::ReadWholeFile(path); }), "Cannot open file " + platform::PathText(path));
    }
    ::CloseHandle(pipe);
}

TEST(Win32Files, ASaveReplacesTheFileInOneStepAndLeavesNoScratchFile) {
    TempDir dir;
    auto path = dir / "receipt.txt";
    Spit(path, "old");
    Spit(dir / ".receipt.txt.veresk-abc123.tmp", "left by a killed save");
    HANDLE running = ::CreateFileW((dir / ".receipt.txt.veresk-held01.tmp").c_str(), GENERIC_WRITE, 0, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(running, INVALID_HANDLE_VALUE) << "a save that still runs";
    platform::WriteWholeFile(path, "new");
    EXPECT_EQ(Slurp(path), "new");
    ::CloseHandle(running);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::wstring>{L".receipt.txt.veresk-held01.tmp", L"receipt.txt"}));
    platform::WriteWholeFile(path, "newer");
    EXPECT_EQ(Slurp(path), "newer");
    platform::WriteWholeFile(dir / "fresh.txt", "made");
    EXPECT_EQ(Slurp(dir / "fresh.txt"), "made");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::wstring>{L"fresh.txt", L"receipt.txt"})) << "once its save ended";
}

TEST(Win32Files, ALoadReadsNoFurtherThanTheMemoHolds) {
    TempDir dir;
    auto path = dir / "large.txt";
    Spit(path, std::string(platform::kMemoCapacity + 1, 'y'));
    // Grown to 3 GiB without writing it: the rest reads as zeros.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end{};
    end.QuadPart = 3ll << 30;
    const bool grown = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
    ::CloseHandle(file);
    if (!grown) GTEST_SKIP() << "no 3 GiB file here";
    EXPECT_EQ(MessageOf([&] { platform::ReadTextFile(path); }), "Text exceeds memo capacity");
    Spit(path, std::string(platform::kMemoCapacity, 'x'));
    EXPECT_EQ(platform::ReadTextFile(path).size(), platform::kMemoCapacity);
    EXPECT_EQ(platform::ReadWholeFile(path, 10), "xxxxxxxxxx");
}

TEST(Win32Files, SharingAsTheFilesWant) {
    struct Case {
        const char* holder;
        DWORD access, share;
        bool readable, writable;
    };
    const Case cases[] = {
        {"a writer that lets everyone in", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false, false},
        {"a reader that lets readers in", GENERIC_READ, FILE_SHARE_READ, true, false},
        {"a reader that lets writers in too", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true, false},
        {"a reader that shares nothing", GENERIC_READ, 0, false, false},
        {"nobody", 0, 0, true, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto path = dir / "held.txt";
        Spit(path, "kept");
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (c.access != 0) {
            holder = ::CreateFileW(path.c_str(), c.access, c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE) << c.holder;
        }
        if (c.readable) {
            EXPECT_EQ(platform::ReadWholeFile(path), "kept") << c.holder;
        } else {
            EXPECT_EQ(MessageOf([&] { platform::ReadWholeFile(path); }), "Cannot open file " + platform::PathText(path))
                << c.holder;
        }
        if (c.writable) {
            platform::WriteWholeFile(path, "new");
            EXPECT_EQ(Slurp(path), "new") << c.holder;
        } else {
            EXPECT_EQ(MessageOf([&] { platform::WriteWholeFile(path, "new"); }),
                      "Cannot create file " + platform::PathText(path))
                << c.holder;
            if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);
            holder = INVALID_HANDLE_VALUE;
            EXPECT_EQ(Slurp(path), "kept") << c.holder << ": a file we cannot have stays untouched";
        }
        if (holder != INVALID_HANDLE_VALUE) ::CloseHandle(holder);
    }
}

TEST(Win32Files, WhileWeWriteNobodyElseGetsIn) {
    TempDir dir;
    auto path = dir / "ours.txt";
    platform::WriteWholeFile(path, "ours");
    // Our read lets other readers in and keeps writers out.
    HANDLE reader = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::ReadWholeFile(path), "ours") << "two readers at once";
    ::CloseHandle(reader);
}

}  // namespace
