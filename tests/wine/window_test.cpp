// The main window on the Win32 backend: real native controls under Wine, driven through
// the application's own message loop as the keyboard and the mouse would.
#include <atomic>
#include <thread>
#include <vector>

#include "platform/threads.h"
#include "support.h"
#include "wine/win32_test.h"

#include <commctrl.h>

namespace {

using platform::win32::HandleOf;
using platform::win32::WindowOf;
using platform::win32::WindowText;
using test::WaitUntil;
using test::WindowTest;
using wine_test::PressKey;
using wine_test::TypeText;

const char* const kSample[] = {
    "ООО \"ОБРАЗЕЦ ЧЕКА\"",      " 1              =1200.00", " 2              =3800.00",
    "!ИТОГ            =5000.00", "#0009 30-05-09 11:59 О01", "ИНН         123456789012",
    "ККМ С de        12345678",  "        ЭКЛЗ 0237246523",  "        00026551 #054198",
    "", "", "", "", "",
};

RECT ClientPlace(HWND control) {
    RECT place{};
    ::GetWindowRect(control, &place);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return name;
}

bool Focused(const platform::Control* control) { return control->Focused(); }

TEST_F(WindowTest, CaptionSizeAndBorder) {
    HWND window = WindowOf(*form);
    EXPECT_EQ(form->Caption(), "ВЕРЕСК-Т   ПЕЧАТЬ ТЕКСТА v2  ");
    EXPECT_EQ(WindowText(window), L"ВЕРЕСК-Т   ПЕЧАТЬ ТЕКСТА v2  ") << "Unicode through the wide API";
    RECT client{};
    ::GetClientRect(window, &client);
    EXPECT_EQ(client.right - client.left, 434);
    EXPECT_EQ(client.bottom - client.top, 447);
    MENUBARINFO bar{};
    bar.cbSize = sizeof bar;
    ASSERT_TRUE(::GetMenuBarInfo(window, OBJID_MENU, 0, &bar));
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    // The bar's rectangle may take in the one-pixel line under it.
    EXPECT_GE(origin.y, bar.rcBar.bottom - 1) << "the client area starts below the menu bar";
    EXPECT_GT(origin.y, bar.rcBar.top);

    const auto style = ::GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_FALSE(style & WS_THICKFRAME) << "no resizing";
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(style & WS_SYSMENU) << "the close box";
    EXPECT_TRUE(style & WS_CAPTION);

    // Centred in the work area.
    RECT work{}, frame{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    ::GetWindowRect(window, &frame);
    EXPECT_LE(std::abs((frame.left + frame.right) - (work.left + work.right)), 1);
    EXPECT_LE(std::abs((frame.top + frame.bottom) - (work.top + work.bottom)), 1);

    EXPECT_EQ(::GetClassLongPtrW(window, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1) << "button-face background";
    for (platform::Edit* edit : {form->Edit1, form->Edit2}) {
        HDC dc = ::GetDC(HandleOf(*edit));
        auto brush = ::SendMessageW(window, WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                                    reinterpret_cast<LPARAM>(HandleOf(*edit)));
        EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), ::GetSysColorBrush(COLOR_BTNFACE));
        EXPECT_EQ(::GetBkColor(dc), ::GetSysColor(COLOR_BTNFACE));
        ::ReleaseDC(HandleOf(*edit), dc);
    }

    // The form's font, for the Cyrillic set.
    LOGFONTW font{};
    ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(HandleOf(*form->Label1), WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -11);
    EXPECT_EQ(font.lfCharSet, RUSSIAN_CHARSET);
    EXPECT_EQ(std::wstring(font.lfFaceName), L"MS Sans Serif");
}

TEST_F(WindowTest, ControlsInOrderAtTheirPlaces) {
    struct Place {
        platform::Control* control;
        RECT bounds;  // left, top, right, bottom
        const wchar_t* window_class;
    };
    const Place places[] = {
        {form->Label3, {288, 160, 338, 173}, L"Static"},   {form->Label1, {48, 16, 209, 29}, L"Static"},
        {form->Edit1, {2, 424, 51, 445}, L"Edit"},         {form->Edit2, {50, 424, 432, 445}, L"Edit"},
        {form->ComboBox1, {356, 160, 408, 181}, L"ComboBox"}, {form->Button3, {288, 224, 409, 249}, L"Button"},
        {form->Button5, {288, 344, 409, 369}, L"Button"},  {form->Memo1, {16, 40, 257, 401}, L"Edit"},
    };
    std::vector<HWND> created;
    for (HWND child = ::GetWindow(WindowOf(*form), GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        created.push_back(child);
    ASSERT_EQ(created.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        HWND window = HandleOf(*places[i].control);
        EXPECT_EQ(created[i], window) << "creation order, control " << i;
        EXPECT_EQ(_wcsicmp(ClassOf(window).c_str(), places[i].window_class), 0) << "control " << i;
        RECT place = ClientPlace(window);
        EXPECT_EQ(place.left, places[i].bounds.left) << "control " << i;
        EXPECT_EQ(place.top, places[i].bounds.top) << "control " << i;
        if (places[i].control == form->Label1 || places[i].control == form->Label3) continue;  // sized to their text
        EXPECT_EQ(place.right, places[i].bounds.right) << "control " << i;
        // A closed combo box is as high as its font makes the field.
        if (places[i].control != form->ComboBox1) {
            EXPECT_EQ(place.bottom, places[i].bounds.bottom) << "control " << i;
        }
    }
    EXPECT_EQ(WindowText(HandleOf(*form->Label3)), L"\x0421\x041E\x041C порт") << "С, О and М are Cyrillic";
    EXPECT_EQ(form->Label3->Text(), "\xD1\xCE\xCC порт");
    EXPECT_EQ(form->Label1->Text(), "В строке не более 24 символов");
    EXPECT_EQ(WindowText(HandleOf(*form->Button3)), L"Печать");
    EXPECT_EQ(WindowText(HandleOf(*form->Button5)), L"Выход");
}

TEST_F(WindowTest, StartsAsANewRunDoes) {
    EXPECT_EQ(form->Edit1->Text(), "");
    EXPECT_EQ(form->Edit2->Text(), "");
    EXPECT_EQ(form->ComboBox1->Text(), "1");
    HWND combo = HandleOf(*form->ComboBox1);
    ASSERT_EQ(::SendMessageW(combo, CB_GETCOUNT, 0, 0), 12);
    for (int i = 0; i < 12; ++i) {
        wchar_t item[8] = {};
        ::SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
        EXPECT_EQ(std::wstring(item), std::to_wstring(i + 1));
    }
    EXPECT_EQ(::GetWindowLongPtrW(combo, GWL_STYLE) & 3, CBS_DROPDOWN) << "editable";
    // Dropped, the list shows 8 rows.
    ::SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(::GetComboBoxInfo(combo, &info));
    RECT list{};
    ::GetClientRect(info.hwndList, &list);
    // Wine's list keeps its font's row height of 12 whatever is asked; Windows takes the
    // layout's 13.
    const auto row = ::SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0);
    ASSERT_GT(row, 0);
    if (!wine_test::UnderWine()) {
        EXPECT_EQ(row, 13);
    }
    EXPECT_EQ((list.bottom - list.top) / row, 8);
    ::SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);

    EXPECT_TRUE(WaitUntil([&] { return Focused(form->Edit1); })) << "the first control in tab order has the focus";
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_FALSE(platform::win32::TimerRunning(*form->Timer1)) << "FormShow stopped the timer before any tick";
    EXPECT_EQ(form->Timer1->Interval(), 1000);
    EXPECT_EQ(port_nomer, "1");
    EXPECT_FALSE(form->port);

    std::string expected;
    for (const char* line : kSample) expected += std::string(line) + "\r\n";
    EXPECT_EQ(form->Memo1->Text(), expected);
    EXPECT_EQ(form->Memo1->Text().size(), 238u);
    ASSERT_EQ(form->Memo1->LineCount(), 14);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(form->Memo1->Line(i), kSample[i]) << "line " << i;

    // The memo: fixed pitch, Cyrillic, vertical scroll bar, wrapping, Enter kept.
    HWND memo = HandleOf(*form->Memo1);
    const auto style = ::GetWindowLongPtrW(memo, GWL_STYLE);
    EXPECT_TRUE(style & ES_MULTILINE);
    EXPECT_TRUE(style & WS_VSCROLL);
    EXPECT_FALSE(style & ES_AUTOHSCROLL) << "word wrap";
    EXPECT_TRUE(style & ES_WANTRETURN);
    HDC dc = ::GetDC(memo);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(memo, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(memo, dc);
    EXPECT_EQ(metrics.tmCharSet, RUSSIAN_CHARSET);
    EXPECT_FALSE(metrics.tmPitchAndFamily & TMPF_FIXED_PITCH) << "the flag is set for a variable pitch";
}

TEST_F(WindowTest, TheMemoHintIsStoredAndNeverShown) {
    EXPECT_EQ(form->Memo1->Hint(), "Образец чека можно редактировать.");
    bool tooltips = false;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM found) CALLBACK -> BOOL {
            if (_wcsicmp(ClassOf(window).c_str(), TOOLTIPS_CLASSW) == 0) *reinterpret_cast<bool*>(found) = true;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tooltips));
    EXPECT_FALSE(tooltips) << "no tooltip window exists";
}

TEST_F(WindowTest, TabWalksTheOrderAndTheMemoPassesItOn) {
    platform::Control* order[] = {form->Edit1, form->Edit2, form->ComboBox1, form->Button3,
                                  form->Button5, form->Memo1, form->Edit1};
    form->Edit1->SetFocus();
    ASSERT_TRUE(WaitUntil([&] { return Focused(form->Edit1); }));
    for (int i = 1; i < 7; ++i) {
        PressKey(VK_TAB);
        EXPECT_TRUE(WaitUntil([&] { return Focused(order[i]); })) << "step " << i;
    }
    EXPECT_EQ(form->Memo1->Text().find('\t'), std::string::npos) << "Tab moved the focus instead of typing";
    PressKey(VK_TAB, true);
    EXPECT_TRUE(WaitUntil([&] { return Focused(form->Memo1); })) << "Shift+Tab goes back";
    // A text field entered by Tab has its text selected, as in a dialog.
    form->Edit2->SetText("status");
    form->Edit1->SetFocus();
    PressKey(VK_TAB);
    DWORD start = 0, end = 0;
    ::SendMessageW(HandleOf(*form->Edit2), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 6u);
}

TEST_F(WindowTest, EnterPressesOnlyTheFocusedButtonAndEscapeNone) {
    int presses = 0;
    form->Button3->OnClick = [&] { ++presses; };
    form->Edit2->SetFocus();
    PressKey(VK_RETURN);
    PressKey(VK_ESCAPE);
    EXPECT_EQ(presses, 0);
    form->Button3->SetFocus();
    PressKey(VK_ESCAPE);
    EXPECT_EQ(presses, 0);
    PressKey(VK_RETURN, true);
    EXPECT_EQ(presses, 0) << "Shift+Enter is not Enter";
    PressKey(VK_RETURN);
    EXPECT_EQ(presses, 1);
    for (platform::Button* button : {form->Button3, form->Button5})
        EXPECT_EQ(::GetWindowLongPtrW(HandleOf(*button), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON) << "no default button";
    EXPECT_TRUE(form->Visible()) << "Escape closed nothing";
}

TEST_F(WindowTest, ThePortSelectorShowsThePortAndClearsTheMessage) {
    form->ComboBox1->SetFocus();
    form->Edit2->SetText("Текст полностью напечатан.");
    // Picked from the list with the arrow keys, as the operator does.
    for (int i = 0; i < 11; ++i) PressKey(VK_DOWN);
    EXPECT_EQ(form->ComboBox1->Text(), "12");
    EXPECT_EQ(form->Edit1->Text(), "COM 12");
    EXPECT_EQ(port_nomer, "12");
    EXPECT_EQ(form->Edit2->Text(), "");

    ::SendMessageW(HandleOf(*form->ComboBox1), CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    PressKey(VK_BACK);
    EXPECT_EQ(form->Edit1->Text(), "COM ");
    EXPECT_EQ(port_nomer, "");

    TypeText(L"13");
    EXPECT_EQ(form->Edit1->Text(), "COM 13");
    EXPECT_EQ(port_nomer, "13");
    EXPECT_EQ(::SendMessageW(HandleOf(*form->ComboBox1), CB_GETCOUNT, 0, 0), 12) << "typed text is not added to the list";

    form->Edit1->SetText("typed by hand");
    TypeText(L"x");
    EXPECT_EQ(form->Edit1->Text(), "COM 13x");
}

TEST(WindowControls, TypingCompletesInlineAndDeletingUndoesIt) {
    platform::Form form;
    platform::ComboBox* combo = form.NewComboBox({10, 10, 120, 21});
    for (const char* item : {"Печать", "Пример", "Выход"}) combo->AddItem(item);
    std::vector<std::string> changes;
    combo->OnChange = [&] { changes.push_back(combo->Text()); };
    form.impl().Show(form);
    combo->SetFocus();
    TypeText(L"Пе");
    EXPECT_EQ(combo->Text(), "Печать");
    DWORD start = 0, end = 0;
    ::SendMessageW(HandleOf(*combo), CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 2u) << "the completed part is selected";
    EXPECT_EQ(end, 6u);
    EXPECT_EQ(changes, (std::vector<std::string>{"Печать", "Печать"}));
    PressKey(VK_BACK);
    EXPECT_EQ(combo->Text(), "Пе") << "deleting the completion does not bring it back";
    TypeText(L"x");
    EXPECT_EQ(combo->Text(), "Пеx") << "no item begins so";
}

TEST_F(WindowTest, EnterInTheMemoBreaksTheLine) {
    HWND memo = HandleOf(*form->Memo1);
    form->Memo1->SetText("ab");
    form->Memo1->SetFocus();
    ::SendMessageW(memo, EM_SETSEL, 2, 2);
    PressKey(VK_RETURN);
    TypeText(L"вг");
    PressKey(VK_RETURN, true);
    TypeText(L"d");
    EXPECT_EQ(form->Memo1->Text(), "ab\r\nвг\r\nd");
    EXPECT_EQ(form->Memo1->LineCount(), 3);
}

TEST_F(WindowTest, TheMenuHoldsOpenAndSave) {
    HMENU bar = platform::win32::MenuBarOf(*form);
    ASSERT_EQ(::GetMenu(WindowOf(*form)), bar);
    ASSERT_EQ(::GetMenuItemCount(bar), 1);
    auto caption = [](HMENU menu, int position) {
        wchar_t text[64] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(position), text, 64, MF_BYPOSITION);
        return std::wstring(text);
    };
    EXPECT_EQ(caption(bar, 0), L"Образец чека");
    HMENU items = ::GetSubMenu(bar, 0);
    ASSERT_TRUE(items);
    ASSERT_EQ(::GetMenuItemCount(items), 2);
    EXPECT_EQ(caption(items, 0), L"Открыть") << "no shortcut after a tab either";
    EXPECT_EQ(caption(items, 1), L"Сохранить");
    EXPECT_EQ(form->N2->Caption(), "Открыть");

    // Choosing an item runs its handler, and only its.
    int opened = 0, saved = 0;
    form->N2->OnClick = [&] { ++opened; };
    form->N3->OnClick = [&] { ++saved; };
    ::SendMessageW(WindowOf(*form), WM_COMMAND, MAKEWPARAM(::GetMenuItemID(items, 1), 0), 0);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(saved, 1);
}

TEST_F(WindowTest, ExitClosesTheWindow) {
    flag_port = true;
    ::SendMessageW(HandleOf(*form->Button5), BM_CLICK, 0, 0);
    EXPECT_FALSE(flag_port) << "FormClose ran";
    EXPECT_FALSE(form->Visible());
}

TEST_F(WindowTest, AnErrorEscapingAHandlerIsReportedAndTheProgramGoesOn) {
    port_nomer = "abc";
    wine_test::BoxSeen seen;
    auto answer = wine_test::WhenMessageBox(seen);
    form->Button3->Click();
    ASSERT_TRUE(answer->Answered());
    EXPECT_EQ(seen.text, "'abc' is not a valid integer value.");
    EXPECT_EQ(seen.caption, test::TitleOfThisProgramFile());
    EXPECT_EQ(seen.caption, "program_tests") << "the program file's name up to its full stop";
    EXPECT_TRUE(seen.error_icon);
    EXPECT_EQ(seen.buttons, 1);
    EXPECT_TRUE(form->Visible());
    EXPECT_EQ(form->Edit2->Text(), "") << "no status was shown";
}

TEST_F(WindowTest, MessagesAndTheirBoxes) {
    struct Case {
        std::function<void()> show;
        const char* caption;
        const char* text;
        bool icon;
    };
    const Case cases[] = {
        {[] { platform::MessageDlg("Нет текста для печати!", platform::MsgDlgType::Error); }, "Ошибка",
         "Нет текста для печати!", true},
        {[&] { platform::MessageBox(*form, "Файл  сохранен.", "Сообщение"); }, "Сообщение", "Файл  сохранен.", false},
    };
    for (const Case& c : cases) {
        wine_test::BoxSeen seen;
        auto answer = wine_test::WhenMessageBox(seen);
        c.show();
        ASSERT_TRUE(answer->Answered()) << c.caption;
        EXPECT_EQ(seen.caption, c.caption);
        EXPECT_EQ(seen.text, c.text);
        EXPECT_EQ(seen.owner, WindowOf(*form)) << c.caption << ": the active window owns it";
        EXPECT_EQ(seen.any_icon, c.icon) << c.caption;
        EXPECT_EQ(seen.buttons, 1) << c.caption;
    }
}

// The rows the operator sees, read off the control's own drawing: characters that share
// a row on screen share a vertical position.
std::vector<std::wstring> RowsOnScreen(HWND memo) {
    const std::wstring text = WindowText(memo);
    std::vector<std::wstring> rows(1);
    int last_y = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
            rows.emplace_back();
            last_y = -1;
            ++i;
            continue;
        }
        const auto position = ::SendMessageW(memo, EM_POSFROMCHAR, i, 0);
        const int y = static_cast<short>(HIWORD(position));
        if (last_y >= 0 && y != last_y) rows.emplace_back();
        last_y = y;
        rows.back().push_back(text[i]);
    }
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

TEST_F(WindowTest, TheMemoLinesAreItsDisplayRows) {
    HWND memo = HandleOf(*form->Memo1);
    // 27 characters a row, as the original box holds: 27 fit, 28 do not.
    form->Memo1->SetText(std::string(27, 'x') + "\r\n" + std::string(27, 'y'));
    EXPECT_EQ(form->Memo1->LineCount(), 2);
    EXPECT_EQ(form->Memo1->Line(0), std::string(27, 'x'));
    EXPECT_EQ(form->Memo1->Line(1), std::string(27, 'y'));
    form->Memo1->SetText(std::string(28, 'x'));
    EXPECT_EQ(form->Memo1->LineCount(), 2);
    // A word longer than a row is cut where the row ends; Wine's edit control cuts such a
    // word one character early (26), Windows' at the full row.
    form->Memo1->SetText(std::string(100, 'x'));
    const std::size_t columns = form->Memo1->Line(0).size();
    EXPECT_EQ(columns, wine_test::UnderWine() ? 26u : 27u);

    const std::string texts[] = {
        // Words wrap at a blank; a word longer than a row is broken where the row ends.
        "Первая строка чека длиннее одной строки экрана, с пробелами\r\n"
        "СЛОВОБЕЗПРОБЕЛОВКОТОРОЕДЛИННЕЕЧЕМОДНАСТРОКАЭКРАНАИЕЩЁЧУТЬ\r\n"
        "\r\n"
        "short\r\n",
        std::string(3 * columns, 'y') + " tail",
        "a\tb\tc\td\te\tf\tg\th\ti\tj\tk",
    };
    for (const std::string& text : texts) {
        form->Memo1->SetText(text);
        std::vector<std::wstring> expected = RowsOnScreen(memo);
        ASSERT_EQ(form->Memo1->LineCount(), static_cast<int>(expected.size())) << text;
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(platform::win32::Widen(form->Memo1->Line(static_cast<int>(i))), expected[i]) << "row " << i;
        EXPECT_EQ(form->Memo1->Text(), text) << "wrapping inserts nothing into the text";
    }
    EXPECT_GT(form->Memo1->LineCount(), 1);
    EXPECT_EQ(form->Memo1->Line(999), "");
    EXPECT_EQ(form->Memo1->Line(-1), "");
}

TEST_F(WindowTest, ALineBreakAtTheEndAddsNoLine) {
    struct Case {
        const char* text;
        int lines;
        const char* stored;
    };
    const Case cases[] = {
        {"", 0, ""},          {"a", 1, "a"},           {"a\r\n", 1, "a\r\n"}, {"a\r\nb", 2, "a\r\nb"},
        {"a\r\nb\r\n", 2, "a\r\nb\r\n"}, {"a\r\nb\r\n\r\n", 3, "a\r\nb\r\n\r\n"}, {"\r\n", 1, "\r\n"},
        // Lone breaks become the memo's own, as a loaded file's do.
        {"a\nb\rc", 3, "a\r\nb\r\nc"},
    };
    for (const Case& c : cases) {
        form->Memo1->SetText(c.text);
        EXPECT_EQ(form->Memo1->LineCount(), c.lines) << "'" << c.text << "'";
        EXPECT_EQ(form->Memo1->Text(), c.stored);
    }
}

TEST_F(WindowTest, TextBeyondTheMemoCapacityIsRefusedAndTheTextStays) {
    const std::string before = form->Memo1->Text();
    try {
        form->Memo1->SetText(std::string(16 * 1024 * 1024 + 1, 'h'));
        ADD_FAILURE() << "accepted";
    } catch (const platform::Exception& error) {
        EXPECT_EQ(error.Message(), "Text exceeds memo capacity");
        EXPECT_EQ(platform::ReportText(error.Message()), "Text exceeds memo capacity.");
    }
    EXPECT_EQ(form->Memo1->Text(), before);
    // Beyond the 32767 characters an edit control takes by default.
    std::string large;
    for (int line = 0; line < 2000; ++line) large += "line " + std::to_string(10000 + line) + " of a receipt\r\n";
    form->Memo1->SetText(large);
    EXPECT_EQ(form->Memo1->Text(), large);
    EXPECT_EQ(form->Memo1->LineCount(), 2000);
}

TEST(WindowControls, ATimerTicksOnlyWhileEnabled) {
    platform::Form form;
    platform::Timer* timer = form.NewTimer();
    int ticks = 0;
    timer->SetInterval(20);
    timer->SetEnabled(false);
    timer->SetOnTimer([&] { ++ticks; });
    EXPECT_FALSE(platform::win32::TimerRunning(*timer));
    test::Pump(std::chrono::milliseconds(100));
    EXPECT_EQ(ticks, 0);
    timer->SetEnabled(true);
    EXPECT_TRUE(platform::win32::TimerRunning(*timer));
    EXPECT_TRUE(WaitUntil([&] { return ticks >= 2; }));
    timer->SetEnabled(false);
    const int stopped_at = ticks;
    test::Pump(std::chrono::milliseconds(100));
    EXPECT_EQ(ticks, stopped_at) << "a tick already queued when it stopped is no tick";
}

TEST_F(WindowTest, AHandOverRunsOnTheMainThreadInsideAModalBox) {
    const DWORD main_thread = ::GetCurrentThreadId();
    std::atomic<DWORD> ran_on{0};
    std::thread worker;
    wine_test::BoxSeen seen;
    auto answer = wine_test::WhenMessageBox(
        seen,
        [&] {
            worker = std::thread([&] {
                EXPECT_TRUE(platform::main_queue::Post([&] { ran_on = ::GetCurrentThreadId(); }));
            });
        },
        [&] { return ran_on.load() != 0; });
    platform::MessageBox(*form, "waiting", "box");
    worker.join();
    ASSERT_TRUE(answer->Answered());
    EXPECT_EQ(ran_on.load(), main_thread) << "run by the box's own loop, on the main thread";
}

}  // namespace
