#include <QComboBox>
#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <map>

#include "platform/qt/memo_view.h"
#include "register_stream.h"
#include "support.h"

namespace {

using test::Widget;
using test::WindowTest;

using test::kSampleLines;

TEST_F(WindowTest, CaptionSizeAndBorder) {
    QMainWindow* window = platform::qt::WindowOf(*form);
    EXPECT_EQ(form->Caption(), "ВЕРЕСК-Т   ПЕЧАТЬ ТЕКСТА v2  ");
    EXPECT_EQ(window->windowTitle(), QString::fromUtf16(u"ВЕРЕСК-Т   ПЕЧАТЬ ТЕКСТА v2  "));
    EXPECT_EQ(window->centralWidget()->size(), QSize(434, 447));
    EXPECT_EQ(window->centralWidget()->y(), window->menuBar()->height()) << "the client area starts below the menu";
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the window cannot be resized";
    Qt::WindowFlags flags = window->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_EQ(window->font().pixelSize(), 11);
    // Centred on the screen by the program itself, not left where the platform puts it.
    EXPECT_TRUE(window->testAttribute(Qt::WA_Moved)) << "placed by the program";
    const QRect screen = window->screen()->availableGeometry(), frame = window->frameGeometry();
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 1) << frame.x() << " in " << screen.width();
    EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 1) << frame.y() << " in " << screen.height();
    QColor face = window->centralWidget()->palette().color(QPalette::Button);
    EXPECT_EQ(window->centralWidget()->palette().color(QPalette::Window), face);
    EXPECT_EQ(Widget(form->Edit1)->palette().color(QPalette::Base), face);
    EXPECT_EQ(Widget(form->Edit2)->palette().color(QPalette::Base), face);
}

TEST_F(WindowTest, ControlsInOrderAtTheirPlaces) {
    struct Place {
        platform::Control* control;
        QRect bounds;
    };
    const Place places[] = {
        {form->Label3, {288, 160, 50, 13}}, {form->Label1, {48, 16, 161, 13}},
        {form->Edit1, {2, 424, 49, 21}},    {form->Edit2, {50, 424, 382, 21}},
        {form->ComboBox1, {356, 160, 52, 21}}, {form->Button3, {288, 224, 121, 25}},
        {form->Button5, {288, 344, 121, 25}}, {form->Memo1, {16, 40, 241, 361}},
    };
    QList<QWidget*> created = platform::qt::WindowOf(*form)->centralWidget()->findChildren<QWidget*>(
        QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(created.size(), 8);
    for (int i = 0; i < 8; ++i) {
        QWidget* widget = Widget(places[i].control);
        EXPECT_EQ(created[i], widget) << "creation order, control " << i;
        EXPECT_EQ(widget->pos(), places[i].bounds.topLeft()) << "control " << i;
        if (!qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(widget->size(), places[i].bounds.size()) << "control " << i;
        }
    }
    EXPECT_EQ(qobject_cast<QLabel*>(Widget(form->Label3))->text(), QString::fromUtf16(u"СОМ порт"));
    EXPECT_EQ(form->Label3->Text(), "\xD1\xCE\xCC порт") << "С, О and М are Cyrillic";
    EXPECT_EQ(form->Label1->Text(), "В строке не более 24 символов");
    EXPECT_EQ(qobject_cast<QPushButton*>(Widget(form->Button3))->text(), QString::fromUtf16(u"Печать"));
    EXPECT_EQ(qobject_cast<QPushButton*>(Widget(form->Button5))->text(), QString::fromUtf16(u"Выход"));
}

TEST_F(WindowTest, StartsAsANewRunDoes) {
    EXPECT_EQ(form->Edit1->Text(), "");
    EXPECT_EQ(form->Edit2->Text(), "");
    EXPECT_EQ(form->ComboBox1->Text(), "1");
    auto* combo = Widget<QComboBox>(form->ComboBox1);
    ASSERT_EQ(combo->count(), 12);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(combo->itemText(i), QString::number(i + 1));
    EXPECT_EQ(combo->maxVisibleItems(), 8);
    EXPECT_TRUE(combo->isEditable());
    ASSERT_TRUE(combo->completer());
    EXPECT_EQ(combo->completer()->completionMode(), QCompleter::InlineCompletion);
    EXPECT_TRUE(test::WaitUntil([&] { return form->Edit1->Focused(); })) << "the first control in tab order has the focus";
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_FALSE(platform::qt::TimerOf(*form->Timer1)->isActive()) << "FormShow stopped the timer before any tick";
    EXPECT_EQ(form->Timer1->Interval(), 1000);
    EXPECT_EQ(port_nomer, "1");
    EXPECT_FALSE(form->port);
    EXPECT_EQ(form->priem_count, 0);

    std::string text = form->Memo1->Text();
    EXPECT_EQ(text.size(), 238u);
    std::string expected;
    for (const std::string& line : kSampleLines) expected += line + "\r\n";
    EXPECT_EQ(text, expected);
    ASSERT_EQ(form->Memo1->LineCount(), 14);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(form->Memo1->Line(i), kSampleLines[static_cast<std::size_t>(i)]) << "line " << i;
}

TEST_F(WindowTest, TheMemoHintIsStoredAndNeverShown) {
    EXPECT_EQ(form->Memo1->Hint(), "Образец чека можно редактировать.");
    for (QWidget* widget : platform::qt::WindowOf(*form)->findChildren<QWidget*>()) EXPECT_TRUE(widget->toolTip().isEmpty());
    // Even a control that carried a tip would not show it.
    QWidget* edit = Widget(form->Edit2);
    edit->setToolTip("tip");
    QHelpEvent event(QEvent::ToolTip, QPoint(5, 5), edit->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(edit, &event);
    test::Pump(std::chrono::milliseconds(50));
    EXPECT_FALSE(QToolTip::isVisible());
}

TEST_F(WindowTest, TabWalksTheOrderAndTheMemoPassesItOn) {
    platform::Control* order[] = {form->Edit1, form->Edit2, form->ComboBox1, form->Button3, form->Button5, form->Memo1, form->Edit1};
    form->Edit1->SetFocus();
    ASSERT_TRUE(test::WaitUntil([&] { return form->Edit1->Focused(); }));
    for (int i = 1; i < 7; ++i) {
        test::Key(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(test::WaitUntil([&] { return order[i]->Focused(); })) << "step " << i;
    }
    EXPECT_EQ(form->Memo1->Text().find('\t'), std::string::npos) << "Tab moved the focus instead of typing";
}

TEST_F(WindowTest, EnterPressesOnlyTheFocusedButtonAndEscapeNone) {
    int presses = 0;
    form->Button3->OnClick = [&] { ++presses; };
    form->Edit2->SetFocus();
    test::Key(Widget(form->Edit2), Qt::Key_Return);
    test::Key(Widget(form->Edit2), Qt::Key_Escape);
    EXPECT_EQ(presses, 0);
    form->Button3->SetFocus();
    test::Key(Widget(form->Button3), Qt::Key_Escape);
    EXPECT_EQ(presses, 0);
    test::Key(Widget(form->Button3), Qt::Key_Return);
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(Widget<QPushButton>(form->Button3)->isDefault());
    EXPECT_FALSE(Widget<QPushButton>(form->Button5)->isDefault());
    EXPECT_FALSE(Widget<QPushButton>(form->Button3)->autoDefault());
    EXPECT_TRUE(platform::qt::WindowOf(*form)->isVisible()) << "Escape closed nothing";
}

// The selector's list, opened as the operator opens it: a click on the arrow, or F4.
QAbstractItemView* OpenList(QComboBox* combo, bool with_mouse) {
    if (with_mouse) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = true;
        option.subControls = QStyle::SC_All;
        QRect arrow = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
        QTest::mouseClick(combo, Qt::LeftButton, {}, arrow.center());
    } else {
        QTest::keyClick(combo->lineEdit(), Qt::Key_F4);
    }
    QAbstractItemView* view = combo->view();
    EXPECT_TRUE(test::WaitUntil([&] { return view->isVisible(); })) << "the list opened";
    // A release within a double click of the opening click would not count as a pick.
    test::Pump(std::chrono::milliseconds(QApplication::doubleClickInterval() + 50));
    return view;
}

void PickWithMouse(QComboBox* combo, int row) {
    QAbstractItemView* view = OpenList(combo, true);
    // Scrolled to it first, as the operator would, when it lies below the eight rows shown.
    QModelIndex item = view->model()->index(row, 0);
    view->scrollTo(item);
    QPoint at = view->visualRect(item).center();
    QTest::mouseMove(view->viewport(), at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(test::WaitUntil([&] { return !view->isVisible(); })) << "the pick closed the list";
}

// Opens the list with F4, walks it with the arrow keys and picks with Return.
void PickWithKeys(QComboBox* combo, int downs, int ups) {
    QAbstractItemView* view = OpenList(combo, false);
    for (int i = 0; i < downs; ++i) QTest::keyClick(view, Qt::Key_Down);
    for (int i = 0; i < ups; ++i) QTest::keyClick(view, Qt::Key_Up);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(test::WaitUntil([&] { return !view->isVisible(); })) << "Return closed the list";
}

TEST_F(WindowTest, TheListShowsEightRowsThirteenPixelsHigh) {
    auto* combo = Widget<QComboBox>(form->ComboBox1);
    QAbstractItemView* view = OpenList(combo, true);
    int whole_rows = 0;
    for (int row = 0; row < combo->count(); ++row) {
        QRect place = view->visualRect(view->model()->index(row, 0));
        EXPECT_EQ(place.height(), 13) << "row " << row;
        if (view->viewport()->rect().contains(place)) ++whole_rows;
    }
    EXPECT_EQ(whole_rows, 8);
    EXPECT_EQ(view->viewport()->height() / 13, 8) << "no room for a ninth";
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_TRUE(test::WaitUntil([&] { return !view->isVisible(); }));
    EXPECT_EQ(form->Edit1->Text(), "") << "closing the list picks nothing";
}

TEST_F(WindowTest, EveryPickAndEveryEditOfThePortIsAChange) {
    auto* combo = Widget<QComboBox>(form->ComboBox1);
    QLineEdit* field = combo->lineEdit();
    int changes = 0;
    auto change = form->ComboBox1->OnChange;
    form->ComboBox1->OnChange = [&] {
        ++changes;
        change();
    };
    auto retype = [&](const char* text) { test::Retype(field, text); };
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* port;
        int changes;
    };
    const Step steps[] = {
        {"at start, the shown item picked with the mouse", [&] { PickWithMouse(combo, 0); }, "1", 1},
        {"another item picked with the mouse", [&] { PickWithMouse(combo, 11); }, "12", 1},
        {"the same item picked again", [&] { PickWithMouse(combo, 11); }, "12", 1},
        {"picked with the keys and Return", [&] { PickWithKeys(combo, 0, 2); }, "10", 1},
        {"the shown item picked with Return", [&] { PickWithKeys(combo, 0, 0); }, "10", 1},
        {"the next item with the arrow key, the list closed", [&] { QTest::keyClick(field, Qt::Key_Down); }, "11", 1},
        {"the text deleted", [&] {
             QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(field, Qt::Key_Backspace);
         }, "", 1},
        {"a number beyond the list typed", [&] { test::Type(field, "13"); }, "13", 2},
        {"a letter typed after it", [&] { test::Type(field, "x"); }, "13x", 1},
        {"an item typed over the text", [&] { retype("12"); }, "12", 3},
        {"the typed item picked from the list", [&] { PickWithMouse(combo, 11); }, "12", 1},
        {"typed again, then the same item picked with the keys", [&] {
             retype("12");
             PickWithKeys(combo, 0, 0);
         }, "12", 4},
    };
    for (const Step& step : steps) {
        form->ComboBox1->SetFocus();
        ASSERT_TRUE(test::WaitUntil([&] { return form->ComboBox1->Focused(); }));
        form->Edit1->SetText("typed by hand");
        form->Edit2->SetText("Текст полностью напечатан.");
        changes = 0;
        step.act();
        EXPECT_EQ(changes, step.changes) << step.what;
        EXPECT_EQ(form->ComboBox1->Text(), step.port) << step.what;
        EXPECT_EQ(form->Edit1->Text(), std::string("COM ") + step.port) << step.what;
        EXPECT_EQ(port_nomer, step.port) << step.what;
        EXPECT_EQ(form->Edit2->Text(), "") << step.what;
    }
    EXPECT_EQ(combo->count(), 12) << "typed text is not added to the list";

    // Leaving the field after typing an item is no pick, and the program's own text no edit.
    retype("7");
    form->Edit2->SetText("Порт подключен.");
    changes = 0;
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(test::WaitUntil([&] { return form->Button3->Focused(); }));
    form->ComboBox1->SetText("5");
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(form->Edit2->Text(), "Порт подключен.");
    EXPECT_EQ(port_nomer, "7");

    // An item's text typed in other letters: leaving the field puts the item's own text in,
    // and that is a change.
    form->ComboBox1->AddItem("COMx");
    form->ComboBox1->SetFocus();
    ASSERT_TRUE(test::WaitUntil([&] { return form->ComboBox1->Focused(); }));
    retype("comX");
    EXPECT_EQ(form->ComboBox1->Text(), "comX");
    changes = 0;
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(test::WaitUntil([&] { return form->Button3->Focused(); }));
    EXPECT_EQ(form->ComboBox1->Text(), "COMx");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(port_nomer, "COMx");
}

TEST_F(WindowTest, EnterInTheMemoBreaksTheLine) {
    auto* memo = Widget<platform::qt::MemoView>(form->Memo1);
    form->Memo1->SetText("ab");
    memo->setCaretPosition(memo->text().size());
    test::Key(memo, Qt::Key_Return);
    test::Type(memo, QString::fromUtf16(u"вг"));
    test::Key(memo, Qt::Key_Return, Qt::ShiftModifier);
    test::Type(memo, "d");
    EXPECT_EQ(form->Memo1->Text(), "ab\r\nвг\r\nd");
    EXPECT_EQ(form->Memo1->LineCount(), 3);
}

TEST_F(WindowTest, TheMenuHoldsOpenAndSave) {
    QMenuBar* bar = platform::qt::WindowOf(*form)->menuBar();
    ASSERT_EQ(bar->actions().size(), 1);
    QAction* top = bar->actions().front();
    EXPECT_EQ(top->text(), QString::fromUtf16(u"Образец чека"));
    ASSERT_TRUE(top->menu());
    QList<QAction*> items = top->menu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QString::fromUtf16(u"Открыть"));
    EXPECT_EQ(items[1]->text(), QString::fromUtf16(u"Сохранить"));
    EXPECT_TRUE(items[0]->shortcut().isEmpty());
    EXPECT_TRUE(items[1]->shortcut().isEmpty());
}

TEST_F(WindowTest, ExitClosesTheWindow) {
    flag_port = true;
    form->Button5->Click();
    EXPECT_FALSE(flag_port);
    EXPECT_FALSE(platform::qt::WindowOf(*form)->isVisible());
}

TEST_F(WindowTest, AnErrorEscapingAHandlerIsReportedAndTheProgramGoesOn) {
    port_nomer = "abc";
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    test::WhenModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        caption = box->windowTitle();
        icon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        box->button(QMessageBox::Ok)->click();
    });
    form->Button3->Click();
    EXPECT_EQ(text, "'abc' is not a valid integer value.");
    EXPECT_EQ(platform::qt::FromQt(caption), test::TitleOfThisProgramFile());
    EXPECT_EQ(platform::qt::FromQt(caption), "program_tests");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(platform::qt::WindowOf(*form)->isVisible());
    EXPECT_EQ(form->Edit2->Text(), "") << "no status was shown";
}

// The rows the operator sees, read off the widget's own drawing: characters that share a
// line on screen share a caret height.
std::vector<QString> RowsOnScreen(platform::qt::MemoView* memo) {
    std::vector<QString> rows;
    const QString text = memo->toPlainText();
    QString row;
    int last_y = -1;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n') {
            rows.push_back(row);
            row.clear();
            last_y = -1;
            continue;
        }
        const int y = memo->caretRect(i).top();
        if (last_y >= 0 && y != last_y) {
            rows.push_back(row);
            row.clear();
        }
        last_y = y;
        row += text[i];
    }
    if (!text.endsWith(u'\n')) rows.push_back(row);
    return rows;
}

TEST_F(WindowTest, TheMemoLinesAreItsDisplayRows) {
    auto* memo = Widget<platform::qt::MemoView>(form->Memo1);
    form->Memo1->SetText(std::string(100, 'x'));
    const std::size_t columns = form->Memo1->Line(0).size();
    EXPECT_GE(columns, 25u);
    EXPECT_EQ(columns, 27u) << "27 characters a row, as the original box holds";

    const std::string texts[] = {
        // Words wrap at a blank; a word longer than a row is broken where the row ends.
        "Первая строка чека длиннее одной строки экрана, с пробелами\r\n"
        "СЛОВОБЕЗПРОБЕЛОВКОТОРОЕДЛИННЕЕЧЕМОДНАСТРОКАЭКРАНАИЕЩЁЧУТЬ\r\n"
        "\r\n"
        "short\r\n",
        std::string(3 * columns, 'y') + " tail",
        "a\tb\tc\td\te\tf\tg\th\ti\tj\tk",
    };
    // Lines just short of a row, a row exactly, just over; Cyrillic and signs too. These
    // are counted before the widget has drawn them, then compared with what it draws.
    std::string edges;
    for (std::size_t length : {columns - 2, columns - 1, columns, columns + 1}) {
        edges += std::string(length, 'z') + "\r\n";
        edges += std::string(length, '\xC6') + "\r\n";       // Ж
        edges += std::string(length, '\x97') + "\r\n";       // an em dash
        edges += std::string(length - 1, 'w') + " \r\n";     // a blank at the end of the row
    }
    const std::string all_texts[] = {texts[0], texts[1], texts[2], edges};
    for (const std::string& text : all_texts) {
        form->Memo1->SetText(text);
        const int count = form->Memo1->LineCount();
        std::vector<QString> lines;
        for (int i = 0; i < count; ++i) lines.push_back(platform::qt::ToQt(form->Memo1->Line(i)));
        std::vector<QString> expected = RowsOnScreen(memo);
        ASSERT_EQ(count, static_cast<int>(expected.size())) << text;
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "row " << i;
        EXPECT_EQ(form->Memo1->Text(), text) << "wrapping inserts nothing into the text";
    }
    EXPECT_GT(form->Memo1->LineCount(), 1);
    EXPECT_EQ(form->Memo1->Line(999), "");
}

TEST_F(WindowTest, ALineBreakAtTheEndAddsNoLine) {
    struct Case {
        const char* text;
        int lines;
    };
    const Case cases[] = {{"", 0}, {"a", 1}, {"a\r\n", 1}, {"a\r\nb", 2}, {"a\r\nb\r\n", 2}, {"a\r\nb\r\n\r\n", 3}, {"\r\n", 1}};
    for (const Case& c : cases) {
        form->Memo1->SetText(c.text);
        EXPECT_EQ(form->Memo1->LineCount(), c.lines) << "'" << c.text << "'";
        EXPECT_EQ(form->Memo1->Text(), c.text);
    }
}

}  // namespace
