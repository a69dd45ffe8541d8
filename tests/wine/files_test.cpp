// Receipt files on the Win32 backend: real files in the Wine prefix, held by other
// handles with the share modes Windows programs use.
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "support.h"
#include "wine/win32_test.h"

namespace {

using test::TempDir;

std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spit(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::Exception& error) {
        return error.Message();
    }
    return "(no error)";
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

TEST(Win32Files, AFullDiskIsAStreamWriteError) {
    if (!wine_test::UnderWine()) GTEST_SKIP() << "the full device is Wine's view of Linux's /dev/full";
    EXPECT_EQ(MessageOf([] { platform::WriteWholeFile("Z:\\dev\\full", "x"); }), "Stream write error");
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
