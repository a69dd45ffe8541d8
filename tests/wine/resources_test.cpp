// What the program file carries: the manifest that asks for the version 6 common
// controls, its icon, and the version information that Explorer shows. Read from the
// built veresk-print.exe itself.
#include <string>
#include <vector>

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

// The version information as Explorer reads it: through the version library, from the
// file by its name.
class ProgramVersion : public ::testing::Test {
protected:
    void SetUp() override {
        std::string path = VERESK_PROGRAM_EXE;
        if (!path.empty() && path.front() == '/') path = "Z:" + path;
        name = platform::win32::Widen(path);
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeW(name.c_str(), &ignored);
        ASSERT_GT(size, 0u) << path;
        block.resize(size);
        ASSERT_TRUE(::GetFileVersionInfoW(name.c_str(), 0, size, block.data()));
    }
    std::wstring Text(const std::wstring& translation, const std::wstring& field) {
        void* value = nullptr;
        UINT length = 0;
        const std::wstring query = L"\\StringFileInfo\\" + translation + L"\\" + field;
        if (!::VerQueryValueW(block.data(), query.c_str(), &value, &length) || !value) return L"(none)";
        std::wstring text(static_cast<const wchar_t*>(value), length);
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return text;
    }

    std::wstring name;
    std::vector<unsigned char> block;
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

TEST_F(ProgramVersion, TheNumbersAreTheProjectsVersion) {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof *fixed);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD high = (DWORD{VERESK_VERSION_MAJOR} << 16) | VERESK_VERSION_MINOR;
    const DWORD low = DWORD{VERESK_VERSION_PATCH} << 16;
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "no debug, pre-release or patched build";
}

TEST_F(ProgramVersion, RussianAndEnglishTextsInTheirCodePages) {
    struct Translation {
        WORD language, code_page;
    };
    Translation* list = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&list), &length));
    ASSERT_EQ(length, 2 * sizeof(Translation));
    EXPECT_EQ(list[0].language, 0x0419);
    EXPECT_EQ(list[0].code_page, 1251);
    EXPECT_EQ(list[1].language, 0x0409);
    EXPECT_EQ(list[1].code_page, 1200);

    const std::wstring version = platform::win32::Widen(VERESK_VERSION_TEXT);
    struct Case {
        const wchar_t* translation;
        const wchar_t* field;
        std::wstring want;
    };
    const Case cases[] = {
        {L"041904E3", L"ProductName", L"Печать текста ВЕРЕСК-Т"},
        {L"041904E3", L"FileDescription", L"Печать произвольного текста на чековом принтере кассового аппарата ВЕРЕСК-Т"},
        {L"040904B0", L"ProductName", L"Veresk Print"},
        {L"040904B0", L"FileDescription", L"Print free text on the receipt printer of a ВЕРЕСК-Т cash register"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.translation, c.field), c.want) << c.translation << " " << c.field;
    for (const wchar_t* translation : {L"041904E3", L"040904B0"}) {
        EXPECT_EQ(Text(translation, L"FileVersion"), version) << translation;
        EXPECT_EQ(Text(translation, L"ProductVersion"), version) << translation;
        EXPECT_EQ(Text(translation, L"OriginalFilename"), L"veresk-print.exe") << translation;
        EXPECT_EQ(Text(translation, L"InternalName"), L"veresk-print") << translation;
        EXPECT_NE(Text(translation, L"CompanyName"), L"(none)") << translation;
        EXPECT_NE(Text(translation, L"CompanyName"), L"") << translation;
        EXPECT_NE(Text(translation, L"LegalCopyright").find(L"MIT"), std::wstring::npos) << translation;
    }
}

}  // namespace
