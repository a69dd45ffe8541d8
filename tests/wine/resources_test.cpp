// What the program file carries: the manifest that asks for the version 6 common
// controls, and its icon. Read from the built veresk-print.exe itself.
#include <string>

#include "wine/win32_test.h"

namespace {

class ProgramResources : public ::testing::Test {
protected:
    void SetUp() override {
        // The build's own path; under Wine the Linux root is drive Z:.
        std::string path = VERESK_PROGRAM_EXE;
        if (!path.empty() && path.front() == '/') path = "Z:" + path;
        program = ::LoadLibraryExW(platform::win32::Widen(path).c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_TRUE(program) << path;
    }
    void TearDown() override {
        if (program) ::FreeLibrary(program);
    }
    std::string Resource(LPCWSTR type, LPCWSTR name) const {
        HRSRC found = ::FindResourceW(program, name, type);
        if (!found) return {};
        HGLOBAL loaded = ::LoadResource(program, found);
        const auto* bytes = static_cast<const char*>(::LockResource(loaded));
        return bytes ? std::string(bytes, ::SizeofResource(program, found)) : std::string();
    }

    HMODULE program = nullptr;
};

TEST_F(ProgramResources, TheManifestAsksForTheVersion6CommonControls) {
    const std::string manifest = Resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
    ASSERT_FALSE(manifest.empty()) << "resource type 24, identifier 1";
    for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", "type=\"win32\"",
                             "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\"", "processorArchitecture=\"*\"",
                             "version=\"5.1.0.0\""})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

TEST_F(ProgramResources, TheIconIs32By32In16Colours) {
    const std::string group = Resource(MAKEINTRESOURCEW(14), L"MAINICON");  // RT_GROUP_ICON
    ASSERT_GE(group.size(), 6u + 14u);
    EXPECT_EQ(static_cast<unsigned char>(group[4]), 1) << "one image";
    EXPECT_EQ(static_cast<unsigned char>(group[6]), 32) << "width";
    EXPECT_EQ(static_cast<unsigned char>(group[7]), 32) << "height";
    EXPECT_EQ(static_cast<unsigned char>(group[8]), 16) << "colours";
    HICON icon = static_cast<HICON>(::LoadImageW(program, L"MAINICON", IMAGE_ICON, 32, 32, 0));
    EXPECT_TRUE(icon) << "the system reads it";
    if (icon) ::DestroyIcon(icon);
}

}  // namespace
