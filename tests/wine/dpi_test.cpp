// The main window at the screen's DPI, and again after a move to a monitor of another
// DPI. scripts/test-windows runs these at 96, 144 and 192 dots per inch and names the one
// it set in VERESK_TEST_DPI.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "support.h"
#include "wine/win32_test.h"

#include <commctrl.h>

namespace {

using platform::win32::HandleOf;
using platform::win32::Scaled;
using platform::win32::WindowOf;
// The main window as the window suite opens it.
using DpiTest = test::WindowTest;

// The layout at 96 DPI, as the window's stored layout gives it.
struct Stored {
    const char* name;
    platform::Bounds bounds;
};
const Stored kLayout[] = {
    {"Label3", {288, 160, 50, 13}},  {"Label1", {48, 16, 161, 13}},     {"Edit1", {2, 424, 49, 21}},
    {"Edit2", {50, 424, 382, 21}},   {"ComboBox1", {356, 160, 52, 21}}, {"Button3", {288, 224, 121, 25}},
    {"Button5", {288, 344, 121, 25}}, {"Memo1", {16, 40, 241, 361}},
};

std::vector<HWND> ChildrenInOrder(HWND window) {
    std::vector<HWND> children;
    for (HWND child = ::GetWindow(window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

RECT ClientPlace(HWND control) {
    RECT place{};
    ::GetWindowRect(control, &place);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

HFONT FontOf(HWND window) { return reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0)); }

SIZE Extent(HWND window, HFONT font, const std::wstring& text) {
    HDC dc = ::GetDC(window);
    HGDIOBJ old = ::SelectObject(dc, font);
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    ::SelectObject(dc, old);
    ::ReleaseDC(window, dc);
    return extent;
}

TEXTMETRICW Metrics(HWND window, HFONT font) {
    HDC dc = ::GetDC(window);
    HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(window, dc);
    return metrics;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

// Where the window is drawn at `dpi`: everything the layout gives, scaled, and every text
// whole inside its control.
void ExpectLaidOutAt(TForm1& form, UINT dpi) {
    SCOPED_TRACE("at " + std::to_string(dpi) + " DPI");
    HWND window = WindowOf(form);
    RECT client{};
    ::GetClientRect(window, &client);
    EXPECT_EQ(Width(client), Scaled(434, dpi));
    EXPECT_EQ(Height(client), Scaled(447, dpi));

    // Places: each edge the stored one times the scale, give or take the rounding.
    HWND controls[] = {HandleOf(*form.Label3), HandleOf(*form.Label1),    HandleOf(*form.Edit1),
                       HandleOf(*form.Edit2),  HandleOf(*form.ComboBox1), HandleOf(*form.Button3),
                       HandleOf(*form.Button5), HandleOf(*form.Memo1)};
    EXPECT_EQ(ChildrenInOrder(window), std::vector<HWND>(std::begin(controls), std::end(controls)));
    const double scale = dpi / 96.0;
    for (std::size_t i = 0; i < std::size(kLayout); ++i) {
        SCOPED_TRACE(kLayout[i].name);
        const platform::Bounds& stored = kLayout[i].bounds;
        const RECT place = ClientPlace(controls[i]);
        EXPECT_NEAR(place.left, stored.left * scale, 1.0);
        EXPECT_NEAR(place.top, stored.top * scale, 1.0);
        const bool sized_by_text = i < 2, sized_by_font = i == 4;
        if (!sized_by_text) {
            EXPECT_NEAR(place.right, (stored.left + stored.width) * scale, 1.0);
        }
        if (!sized_by_text && !sized_by_font) {
            EXPECT_NEAR(place.bottom, (stored.top + stored.height) * scale, 1.0);
        }
    }

    // Fonts at the DPI: the form's for every control but the memo, the memo's own.
    LOGFONTW font{};
    ::GetObjectW(FontOf(HandleOf(*form.Button3)), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -Scaled(11, dpi));
    for (HWND control : controls) {
        if (control != HandleOf(*form.Memo1)) {
            EXPECT_EQ(FontOf(control), FontOf(HandleOf(*form.Button3)));
        }
    }
    HWND memo = HandleOf(*form.Memo1);
    ::GetObjectW(FontOf(memo), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -Scaled(15, dpi));
    const TEXTMETRICW memo_metrics = Metrics(memo, FontOf(memo));
    EXPECT_EQ(memo_metrics.tmAveCharWidth, Scaled(8, dpi)) << "the fixed face's cell, scaled";
    EXPECT_EQ(memo_metrics.tmCharSet, RUSSIAN_CHARSET);
    EXPECT_FALSE(memo_metrics.tmPitchAndFamily & TMPF_FIXED_PITCH) << "the flag is set for a variable pitch";

    // Nothing clipped: each text, in its control's own font, inside the control's client
    // area (buttons keep room for their frame, edits for their margins).
    struct Text {
        HWND control;
        std::wstring text;
        int frame;  // pixels a button's frame takes on each side, at 96 DPI
    };
    const Text texts[] = {
        {HandleOf(*form.Label3), L"СОМ порт", 0},
        {HandleOf(*form.Label1), L"В строке не более 24 символов", 0},
        {HandleOf(*form.Button3), L"Печать", 3},
        {HandleOf(*form.Button5), L"Выход", 3},
        // (Wine's stand-in for the window font, wider than the original, fills the port
        // field with "COM 1"; two digits run under the margin at every DPI, 96 too.)
        {HandleOf(*form.Edit1), L"COM 1", 0},
        {HandleOf(*form.Edit2), L"Ошибка подключения СОМ порта.", 0},
    };
    for (const Text& text : texts) {
        SCOPED_TRACE(wine_test::TextOf(text.control));
        RECT inside{};
        ::GetClientRect(text.control, &inside);
        const SIZE extent = Extent(text.control, FontOf(text.control), text.text);
        int room = 2 * Scaled(text.frame, dpi);
        wchar_t window_class[16] = {};
        ::GetClassNameW(text.control, window_class, 16);
        if (_wcsicmp(window_class, L"Edit") == 0) {
            const auto margins = static_cast<DWORD>(::SendMessageW(text.control, EM_GETMARGINS, 0, 0));
            room = LOWORD(margins) + HIWORD(margins);
        }
        EXPECT_LE(extent.cx + room, Width(inside));
        EXPECT_LE(extent.cy, Height(inside));
    }
    // Labels sized to their text run into nothing.
    EXPECT_LE(ClientPlace(HandleOf(*form.Label3)).right, ClientPlace(HandleOf(*form.ComboBox1)).left);
    EXPECT_LE(ClientPlace(HandleOf(*form.Label1)).right, Width(client));
    // What the system draws inside the controls (the selector's button, the memo's scroll
    // bar) Windows 10 scales with the window; Wine keeps it at the system's DPI when a
    // move is sent by hand. Those parts are measured where they are at the window's DPI.
    const bool system_parts_at_dpi = dpi == platform::win32::SystemDpi();
    COMBOBOXINFO combo{};
    combo.cbSize = sizeof combo;
    ASSERT_TRUE(::GetComboBoxInfo(HandleOf(*form.ComboBox1), &combo));
    const SIZE widest_item = Extent(combo.hwndItem, FontOf(combo.hwndItem), L"12");
    if (system_parts_at_dpi) {
        EXPECT_LE(widest_item.cx, Width(combo.rcItem)) << "the selector's field shows its widest item";
    }
    EXPECT_LE(widest_item.cy, Height(combo.rcItem));
    const auto row = ::SendMessageW(HandleOf(*form.ComboBox1), CB_GETITEMHEIGHT, 0, 0);
    EXPECT_GE(row, Metrics(combo.hwndList, FontOf(combo.hwndList)).tmHeight) << "list rows as high as their text";
    ::SendMessageW(HandleOf(*form.ComboBox1), CB_SHOWDROPDOWN, TRUE, 0);
    RECT list{};
    ::GetClientRect(combo.hwndList, &list);
    ::SendMessageW(HandleOf(*form.ComboBox1), CB_SHOWDROPDOWN, FALSE, 0);
    if (row > 0) {
        EXPECT_EQ(Height(list) / row, 8) << "the open list shows eight rows";
    }

    // The menu bar's item holds its caption in the menu's font, above the client area.
    RECT item{};
    ASSERT_TRUE(::GetMenuItemRect(window, ::GetMenu(window), 0, &item));
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    EXPECT_GE(origin.y, item.bottom);
    NONCLIENTMETRICSW system{};
    system.cbSize = sizeof system;
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof system, &system, 0));
    HFONT menu_font = ::CreateFontIndirectW(&system.lfMenuFont);
    const SIZE caption = Extent(window, menu_font, L"Образец чека");
    ::DeleteObject(menu_font);
    EXPECT_LT(caption.cx, Width(item));
    EXPECT_LE(caption.cy, Height(item));

    // The memo's rows hold as many characters as at 96 DPI: the sample's 25-character
    // line is one row, 27 characters fit and 28 do not.
    if (!system_parts_at_dpi) return;
    EXPECT_EQ(form.Memo1->LineCount(), 14);
    const std::string sample = form.Memo1->Text();
    form.Memo1->SetText(std::string(27, 'x') + "\r\n" + std::string(28, 'x'));
    EXPECT_EQ(form.Memo1->LineCount(), 3);
    form.Memo1->SetText(sample);
}

// The DPI the test script set for this run, or 0 when it set none.
UINT DpiOfThisRun() {
    const char* set = std::getenv("VERESK_TEST_DPI");
    return set ? static_cast<UINT>(std::atoi(set)) : 0;
}

TEST_F(DpiTest, TheWindowIsLaidOutAtTheScreensDpi) {
    const UINT dpi = platform::win32::DpiOfWindow(WindowOf(*form));
    if (UINT expected = DpiOfThisRun()) {
        ASSERT_EQ(dpi, expected) << "the DPI the prefix was set to";
    }
    ExpectLaidOutAt(*form, dpi);
}

// What the system sends when the window is dragged onto a monitor of another DPI.
void MoveToMonitorAt(HWND window, UINT dpi, POINT at) {
    RECT frame{};
    ::GetWindowRect(window, &frame);
    RECT suggested{at.x, at.y, at.x + Width(frame), at.y + Height(frame)};
    ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
}

TEST_F(DpiTest, MovedToAMonitorOfAnotherDpiTheWindowRescalesAndBack) {
    HWND window = WindowOf(*form);
    const UINT own = platform::win32::DpiOfWindow(window);
    std::vector<RECT> before;
    for (HWND child : ChildrenInOrder(window)) before.push_back(ClientPlace(child));
    RECT client_before{};
    ::GetClientRect(window, &client_before);

    // Each other DPI that the test runs use, and one between (the window must still fit
    // on the virtual screen: a window is never made larger than the screen).
    for (UINT other : {96u, 120u, 144u, 192u}) {
        if (other == own) continue;
        MoveToMonitorAt(window, other, {40, 30});
        RECT frame{};
        ::GetWindowRect(window, &frame);
        EXPECT_EQ(frame.left, 40) << "at the place the system proposed";
        EXPECT_EQ(frame.top, 30);
        ExpectLaidOutAt(*form, other);
    }

    // Back on the first monitor, every control is where it was to the pixel.
    MoveToMonitorAt(window, own, {10, 10});
    std::vector<RECT> after;
    for (HWND child : ChildrenInOrder(window)) after.push_back(ClientPlace(child));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_TRUE(::EqualRect(&after[i], &before[i])) << kLayout[i].name;
    }
    RECT client_after{};
    ::GetClientRect(window, &client_after);
    EXPECT_TRUE(::EqualRect(&client_after, &client_before));
    ExpectLaidOutAt(*form, own);
}

// The program file's manifest, read as the system's loader reads it.
class ProgramManifest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string path = VERESK_PROGRAM_EXE;
        if (!path.empty() && path.front() == '/') path = "Z:" + path;  // the Linux root under Wine
        const std::wstring program = platform::win32::Widen(path);
        ACTCTXW request{};
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = program.c_str();
        request.lpResourceName = MAKEINTRESOURCEW(1);
        context = ::CreateActCtxW(&request);
        ASSERT_NE(context, INVALID_HANDLE_VALUE) << "the loader takes the manifest; error " << ::GetLastError();
    }
    void TearDown() override {
        if (context != INVALID_HANDLE_VALUE) ::ReleaseActCtx(context);
    }
    std::wstring Setting(const wchar_t* space, const wchar_t* name) const {
        wchar_t value[128] = {};
        SIZE_T written = 0;
        if (!::QueryActCtxSettingsW(0, context, space, name, value, std::size(value), &written)) return L"(none)";
        return value;
    }
    HANDLE context = INVALID_HANDLE_VALUE;
};

TEST_F(ProgramManifest, DeclaresPerMonitorDpiAwarenessWithASystemAwareFallback) {
    // Windows 10 reads the second (per monitor from 1703 on, the system's DPI before),
    // 7 to 8.1 the first (the system's DPI). Never the first per-monitor mode, which
    // leaves the controls' scroll bars and buttons at the system's size on a move.
    EXPECT_EQ(Setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"), L"True");
    EXPECT_EQ(Setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"),
              L"PerMonitorV2,System");
}

TEST_F(ProgramManifest, RunsAsItsInvokerOnWindows7To11) {
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
    ASSERT_TRUE(::QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level, sizeof level,
                               nullptr));
    EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(level.UiAccess, 0u);

    alignas(8) unsigned char buffer[512] = {};
    SIZE_T needed = 0;
    ASSERT_TRUE(::QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, buffer, sizeof buffer,
                               &needed));
    // The record of each entry grew in Windows 10 (a maximum tested version after the
    // type, aligned to 8); its size follows from the size the system reports.
    DWORD count = 0;
    std::memcpy(&count, buffer, sizeof count);
    ASSERT_GT(count, 0u);
    const std::size_t header = needed == 4 + count * 20 ? 4 : 8;
    const std::size_t stride = (needed - header) / count;
    ASSERT_GE(stride, 20u);
    std::vector<std::wstring> systems;
    for (DWORD i = 0; i < count; ++i) {
        const unsigned char* entry = buffer + header + i * stride;
        GUID id{};
        DWORD type = 0;
        std::memcpy(&id, entry, sizeof id);
        std::memcpy(&type, entry + sizeof id, sizeof type);
        if (type != ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) continue;
        wchar_t text[40] = {};
        std::swprintf(text, std::size(text), L"{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1,
                      id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                      id.Data4[6], id.Data4[7]);
        systems.push_back(text);
    }
    const std::vector<std::wstring> expected = {
        L"{35138B9A-5D96-4FBD-8E2D-A2440225F93A}",  // 7
        L"{4A2F28E3-53B9-4441-BA9C-D69D4A4A6E38}",  // 8
        L"{1F676C76-80E1-4239-95BB-83D0F6D0DA78}",  // 8.1
        L"{8E0F7A12-BFB3-4FE8-B9A5-48FD50A15A9A}",  // 10 and 11
    };
    EXPECT_EQ(systems, expected);
}

}  // namespace
