// The memo's own edit box: its rows against Qt's text layout and against its drawing,
// rows kept right through edits, the edit box's keys, mouse, clipboard, undo and menu,
// input methods, what a screen reader is given, and texts of every shape up to the
// capacity. What needs a desktop (the X selection, the accessibility bus) is in desktop/.
#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QLibraryInfo>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextLayout>
#include <QTranslator>

#include <random>

#include "platform/qt/memo.h"
#include "support.h"

namespace {

using platform::qt::MemoText;
using platform::qt::MemoView;
using test::Widget;
using test::WindowTest;

std::vector<QString> MemoRows(const MemoText& text) {
    std::vector<QString> rows;
    for (int row = 0, start = 0; row < text.RowCount(); ++row, start = text.NextRowStart(start))
        rows.push_back(text.text().mid(start, text.RowEnd(start) - start));
    return rows;
}

// The rows Qt's own layout makes of the same text in the same face at the width of the
// row: breaks at blanks, blanks hanging, a long word broken where the row ends.
std::vector<QString> QtLayoutRows(const QString& text, const QFont& font, int columns) {
    std::vector<QString> rows;
    const double width = columns * QFontMetricsF(font).horizontalAdvance(u'x') + 0.5;
    for (const QString& line : text.split(u'\n')) {
        QTextLayout layout(line, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) row.setLineWidth(width);
        layout.endLayout();
        for (int i = 0; i < layout.lineCount(); ++i) rows.push_back(line.mid(layout.lineAt(i).textStart(), layout.lineAt(i).textLength()));
        if (layout.lineCount() == 0) rows.push_back(QString());
    }
    return rows;
}

// Random texts of words, runs of blanks, words longer than a row and line breaks.
QString RandomText(std::mt19937& random, int words) {
    static const QString kLetters = QString::fromUtf16(u"abcdefxyzЖЩЯфю0123456789");
    QString text;
    for (int i = 0; i < words; ++i) {
        const int kind = static_cast<int>(random() % 10);
        const int length = kind == 0 ? static_cast<int>(random() % 70) : static_cast<int>(random() % 12);
        for (int j = 0; j < length; ++j) text += kLetters[static_cast<int>(random() % kLetters.size())];
        text += kind == 1 ? QStringLiteral("\n") : kind == 2 ? QString(static_cast<int>(random() % 40), u' ') : QStringLiteral(" ");
    }
    return text;
}

TEST_F(WindowTest, MemoRowsBreakAsQtsOwnLayoutDoes) {
    auto* memo = Widget<MemoView>(form->Memo1);
    const int columns = memo->text().columns();
    ASSERT_EQ(columns, 27);
    std::mt19937 random(13);
    for (int round = 0; round < 40; ++round) {
        const QString text = RandomText(random, 60);
        memo->setPlainText(text);
        const std::vector<QString> expected = QtLayoutRows(text, memo->font(), columns);
        ASSERT_EQ(MemoRows(memo->text()), expected) << "round " << round << ": " << text.toStdString();
    }
}

// What the box drew: a cell holds ink exactly where its row has a character that is not a
// blank, so the rows on screen are the rows the memo reports.
TEST_F(WindowTest, MemoDrawsTheRowsItReports) {
    auto* memo = Widget<MemoView>(form->Memo1);
    form->Memo1->SetText(
        "Первая строка чека длиннее одной строки экрана, с пробелами\r\n"
        "СЛОВОБЕЗПРОБЕЛОВКОТОРОЕДЛИННЕЕЧЕМОДНАСТРОКАЭКРАНАИЕЩЁЧУТЬ\r\n"
        "\r\n"
        "x    y    z                            w\r\n"
        "a\tb\tc\td\te\tf\tg\th\ti\tj\tk\r\n");
    form->Edit1->SetFocus();  // no caret in the picture
    test::Pump(std::chrono::milliseconds(20));
    const QImage image = memo->viewport()->grab().toImage();
    const QRgb paper = memo->palette().color(QPalette::Base).rgb();
    const int rows = std::min(form->Memo1->LineCount(), memo->viewport()->height() / memo->lineHeight() - 1);
    ASSERT_GT(rows, 8);
    for (int row = 0; row < rows; ++row) {
        const QString line = platform::qt::ToQt(form->Memo1->Line(row));
        const int start = memo->text().RowStart(row);
        std::vector<bool> cells(40, false);
        for (int i = 0; i < line.size(); ++i)
            if (line[i] != u' ' && line[i] != u'\t') cells[static_cast<std::size_t>(memo->text().ColumnOf(start, start + i))] = true;
        const QRect caret = memo->caretRect(start);
        for (int cell = 0; cell < 30; ++cell) {
            // The middle of the cell, clear of any neighbour's overhang.
            bool ink = false;
            const int x0 = caret.x() + static_cast<int>(cell * memo->advance() + memo->advance() / 3);
            const int x1 = caret.x() + static_cast<int>(cell * memo->advance() + 2 * memo->advance() / 3);
            for (int y = caret.top(); y < caret.bottom(); ++y)
                for (int x = x0; x <= x1 && x < image.width(); ++x) ink = ink || image.pixel(x, y) != paper;
            EXPECT_EQ(ink, cells[static_cast<std::size_t>(cell)]) << "row " << row << " cell " << cell << ": " << line.toStdString();
        }
    }
}

// Rows of ten columns, worked out by hand where the random texts above reach no case:
// tabs to every eighth column, blanks that open a line, blanks hanging past the row's
// end, characters of two code units taking one column, and a hyphen, no place to break.
TEST(MemoText, RowsOfTabsBlanksAndCharactersOutsideTheBasicPlane) {
    const QString wide = QString::fromUcs4(U"\U0001D400");
    struct Case {
        const char* name;
        QString text;
        std::vector<QString> rows;
    };
    const Case cases[] = {
        {"a tab runs to the next eighth column", "a\tb\tc", {"a\tb\t", "c"}},
        {"blanks that open a line are no break", "   abcdefghij", {"   abcdefg", "hij"}},
        {"blanks hang past the row's end", "abc" + QString(20, u' ') + "d", {"abc" + QString(20, u' '), "d"}},
        {"a full row keeps the blank after it", "abcd fghij klm", {"abcd fghij ", "klm"}},
        {"a word longer than a row", "abcdefghijklmnopqrstuvwxy", {"abcdefghij", "klmnopqrst", "uvwxy"}},
        {"a hyphen is no place to break", "ab cde-fghij", {"ab ", "cde-fghij"}},
        {"a final break opens an empty row", "ab\n", {"ab", ""}},
        {"two code units, one column", wide.repeated(10) + "z", {wide.repeated(10), "z"}},
    };
    for (const Case& c : cases) {
        MemoText text;
        text.Reset(c.text, 10);
        EXPECT_EQ(MemoRows(text), c.rows) << c.name;
    }
}

// The rows of a text asked for in any order, before it is indexed, are those of the text
// indexed whole; a kept row start inside a replaced stretch says nothing of the rows after.
TEST(MemoText, RowsAreTheSameHoweverTheyAreAskedFor) {
    const QString word(27 * 200, u'a');
    MemoText lazy, whole;
    lazy.Reset(word, 27);
    whole.Reset(word, 27);
    ASSERT_EQ(whole.RowCount(), 200);
    for (int row : {128, 64, 199, 0, 65, 192})
        EXPECT_EQ(lazy.RowStart(row), whole.RowStart(row)) << "row " << row;
    EXPECT_EQ(lazy.RowOf(27 * 130 + 5), 130);

    // Row 64 starts where it did, but the words put in from there wrap otherwise.
    QString words;
    while (words.size() < 270) words += QString(20, u'b') + u' ';
    words.truncate(270);
    whole.Replace(27 * 64, 270, words);
    MemoText fresh;
    fresh.Reset(whole.text(), 27);
    ASSERT_EQ(whole.RowCount(), fresh.RowCount());
    for (int row = 0; row < fresh.RowCount(); ++row) ASSERT_EQ(whole.RowStart(row), fresh.RowStart(row)) << "row " << row;
}

TEST_F(WindowTest, MemoRowsStayRightThroughEdits) {
    auto* memo = Widget<MemoView>(form->Memo1);
    std::mt19937 random(7);
    // Enough rows that the kept row starts matter, and edits near them.
    const QString original = RandomText(random, 3000);
    memo->setPlainText(original);
    for (int edit = 0; edit < 400; ++edit) {
        const int at = static_cast<int>(random() % static_cast<unsigned>(memo->text().size() + 1));
        const int count = edit % 3 == 0 ? static_cast<int>(random() % 30) : 0;
        memo->setCaretPosition(at);
        memo->setCaretPosition(std::min(memo->text().size(), at + count), true);
        memo->insertText(edit % 3 == 1 ? QString() : RandomText(random, static_cast<int>(random() % 4)));
        MemoText fresh;
        fresh.Reset(memo->toPlainText(), memo->text().columns());
        ASSERT_EQ(memo->text().RowCount(), fresh.RowCount()) << "edit " << edit;
        for (int row = 0; row < fresh.RowCount(); row += 1 + static_cast<int>(random() % 5))
            ASSERT_EQ(memo->text().RowStart(row), fresh.RowStart(row)) << "edit " << edit << " row " << row;
        for (int probe = 0; probe < 5; ++probe) {
            const int position = static_cast<int>(random() % static_cast<unsigned>(fresh.size() + 1));
            ASSERT_EQ(memo->text().RowOf(position), fresh.RowOf(position)) << "edit " << edit;
        }
    }
    // Every edit undone gives the text back; redone, the last text again.
    const QString edited = memo->toPlainText();
    for (int i = 0; i < 400; ++i) memo->undo();
    EXPECT_EQ(memo->toPlainText(), original);
    for (int i = 0; i < 400; ++i) memo->redo();
    EXPECT_EQ(memo->toPlainText(), edited);
}

TEST_F(WindowTest, TheMemoIsAnEditBox) {
    auto* memo = Widget<MemoView>(form->Memo1);
    form->Memo1->SetFocus();
    form->Memo1->SetText("");
    test::Type(memo, QString::fromUtf16(u"Хлеб 1"));
    test::Key(memo, Qt::Key_Return);
    test::Type(memo, "=12.00");
    EXPECT_EQ(form->Memo1->Text(), "Хлеб 1\r\n=12.00");

    // Shift+Home selects the row; copy, delete, paste it back twice.
    test::Key(memo, Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(memo->selectedText(), "=12.00");
    test::Key(memo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "=12.00");
    test::Key(memo, Qt::Key_Delete);
    EXPECT_EQ(form->Memo1->Text(), "Хлеб 1\r\n");
    test::Key(memo, Qt::Key_V, Qt::ControlModifier);
    QGuiApplication::clipboard()->setText("a\r\nb");
    test::Key(memo, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(form->Memo1->Text(), "Хлеб 1\r\n=12.00a\r\nb") << "pasted breaks become the memo's own";
    EXPECT_EQ(form->Memo1->LineCount(), 3);

    // Up keeps the column; Backspace; undo steps back through each change.
    test::Key(memo, Qt::Key_Up);
    test::Key(memo, Qt::Key_Up);
    EXPECT_EQ(memo->caretPosition(), 1);
    test::Key(memo, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(memo->caretPosition(), 5) << "the next word";
    test::Key(memo, Qt::Key_Backspace);
    EXPECT_EQ(form->Memo1->Text(), "Хлеб1\r\n=12.00a\r\nb");
    test::Key(memo, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(form->Memo1->Text(), "Хлеб 1\r\n=12.00a\r\nb");
    test::Key(memo, Qt::Key_Z, Qt::ControlModifier);
    test::Key(memo, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(form->Memo1->Text(), "Хлеб 1\r\n");
    test::Key(memo, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(form->Memo1->Text(), "Хлеб 1\r\n=12.00");
    test::Key(memo, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(memo->selectedText().size(), memo->text().size());
    test::Type(memo, "x");
    EXPECT_EQ(form->Memo1->Text(), "x") << "typing replaces the selection";
    form->Memo1->SetText("kept");
    test::Key(memo, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(form->Memo1->Text(), "kept") << "a new text starts a new history";
}

void Mouse(QWidget* widget, std::initializer_list<QEvent::Type> events, QPoint at) {
    for (QEvent::Type type : events) {
        const bool up = type == QEvent::MouseButtonRelease;
        QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          up ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
}

TEST_F(WindowTest, TheMemoCaretKeepsToTheRowsOnScreen) {
    auto* memo = Widget<MemoView>(form->Memo1);
    form->Memo1->SetFocus();
    const std::string word(27, 'x');
    form->Memo1->SetText(word + "yyyy\r\nzz");
    memo->setCaretPosition(3);
    test::Key(memo, Qt::Key_End);
    EXPECT_EQ(memo->caretPosition(), 27);
    const int first_row = memo->caretRect(0).top();
    EXPECT_EQ(memo->caretRect(27).top(), first_row) << "End stays at the end of the row it was in";
    test::Key(memo, Qt::Key_Down);
    EXPECT_EQ(memo->caretPosition(), 31) << "the end of the shorter row below";
    EXPECT_EQ(memo->caretRect(31).top(), first_row + memo->lineHeight());
    test::Key(memo, Qt::Key_Down);
    EXPECT_EQ(memo->caretPosition(), 34);
    test::Key(memo, Qt::Key_Home);
    EXPECT_EQ(memo->caretPosition(), 32);
    test::Key(memo, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(memo->caretPosition(), 0);

    // A click puts the caret at the nearest cell's edge; a double click takes the word,
    // which goes on across the break of its row.
    const QRect second_row = memo->caretRect(29);
    Mouse(memo->viewport(), {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}, second_row.center());
    EXPECT_EQ(memo->caretPosition(), 29);
    Mouse(memo->viewport(), {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                             QEvent::MouseButtonRelease}, second_row.center());
    EXPECT_EQ(memo->selectedText(), platform::qt::ToQt(word + "yyyy"));
}

TEST_F(WindowTest, TextDroppedOnTheMemoGoesWhereItFalls) {
    auto* memo = Widget<MemoView>(form->Memo1);
    form->Memo1->SetText("one two");
    QMimeData data;
    data.setText("new\r\n");
    const QPoint at = memo->caretRect(4).center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(memo->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(memo->viewport(), &drop);
    EXPECT_EQ(form->Memo1->Text(), "one new\r\ntwo");
    EXPECT_EQ(form->Memo1->LineCount(), 2);
}

TEST_F(WindowTest, TheMemoMenuIsTheStandardOneInTheUsersLanguage) {
    // Qt's own Russian texts, whether or not the program has loaded them already.
    QTranslator russian;
    ASSERT_TRUE(russian.load("qtbase_ru", QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    QCoreApplication::installTranslator(&russian);
    struct Remove {
        QTranslator* translator;
        ~Remove() { QCoreApplication::removeTranslator(translator); }
    } remove{&russian};
    ASSERT_NE(QCoreApplication::translate("QWidgetTextControl", "&Copy"), "&Copy");
    auto* memo = Widget<MemoView>(form->Memo1);
    form->Memo1->SetText("one two");
    memo->setCaretPosition(4);
    memo->setCaretPosition(7, true);
    std::unique_ptr<QMenu> menu(memo->createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) texts << action->text().section(u'\t', 0, 0);
    const char* const expected[] = {"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"};
    ASSERT_EQ(texts.size(), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(texts[i], QCoreApplication::translate("QWidgetTextControl", expected[i]));
    EXPECT_FALSE(menu->actions()[0]->isEnabled()) << "nothing to undo yet";
    for (QAction* action : menu->actions())
        if (action->text().startsWith(QCoreApplication::translate("QWidgetTextControl", "Cu&t"))) action->trigger();
    EXPECT_EQ(form->Memo1->Text(), "one ");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "two");
}

// Texts of every shape up to the capacity are taken whole and counted row by row.
TEST_F(WindowTest, TheMemoTakesTextsOfEveryShapeUpToItsCapacity) {
    const std::size_t capacity = platform::qt::kMemoCapacity;
    struct Case {
        const char* name;
        std::string text;
        int lines;
        int probe;
        std::string probe_line;
    };
    std::string letters(capacity, 'q');
    for (std::size_t i = 0; i < capacity; i += 27) letters[i] = 'R';
    std::string breaks;
    for (std::size_t i = 0; i < capacity / 2; ++i) breaks += "\r\n";
    const Case cases[] = {
        {"one line without a blank", letters, static_cast<int>((capacity + 26) / 27), 300000, "R" + std::string(26, 'q')},
        {"nothing but line breaks", breaks, static_cast<int>(capacity / 2), 8000000, ""},
    };
    for (const Case& c : cases) {
        form->Memo1->SetText(c.text);
        EXPECT_EQ(form->Memo1->LineCount(), c.lines) << c.name;
        EXPECT_EQ(form->Memo1->Line(c.probe), c.probe_line) << c.name;
        EXPECT_EQ(form->Memo1->Text().size(), c.text.size()) << c.name;
    }
}

}  // namespace

namespace {

using platform::qt::ToQt;

// Where the caret stands as row and column, for messages that a reader can follow.
std::pair<int, int> RowAndColumn(const MemoView* memo, int position) {
    const int row = memo->text().RowOf(position);
    return {row, memo->text().ColumnOf(memo->text().RowStart(row), position)};
}

int PositionOf(const MemoView* memo, int row, int column) { return memo->text().RowStart(row) + column; }

void Drop(QWidget* viewport, const QString& text, QPoint at) {
    QMimeData data;
    data.setText(text);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
}

}  // namespace

// Down keeps its column through a run of Up and Down only: whatever else puts the caret
// somewhere starts a new column there.
TEST_F(WindowTest, UpAndDownStartFromWhereTheCaretWasLastPut) {
    auto* memo = Widget<MemoView>(form->Memo1);
    form->Memo1->SetFocus();
    const std::string row(24, 'a');
    struct Case {
        const char* name;
        std::function<void()> put;  // puts the caret at row 2, column 5 (or as said)
        int key;
        std::pair<int, int> expected;
    };
    auto point = [&](int r, int c) { return memo->caretRect(PositionOf(memo, r, c)).center() + QPoint(1, 0); };
    const Case cases[] = {
        {"a click", [&] { Mouse(memo->viewport(), {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}, point(2, 5)); },
         Qt::Key_Down, {3, 5}},
        {"a drag",
         [&] {
             Mouse(memo->viewport(), {QEvent::MouseButtonPress}, point(2, 2));
             Mouse(memo->viewport(), {QEvent::MouseMove}, point(2, 5));
             Mouse(memo->viewport(), {QEvent::MouseButtonRelease}, point(2, 5));
         },
         Qt::Key_Down, {3, 5}},
        {"a double click on «ИНН»",
         [&] {
             Mouse(memo->viewport(), {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                      QEvent::MouseButtonRelease}, point(2, 1));
         },
         Qt::Key_Down, {3, 3}},
        {"Select All, then Up from the end of the short last row",
         [&] { test::Key(memo, Qt::Key_A, Qt::ControlModifier); }, Qt::Key_Up, {3, 2}},
        {"a drop", [&] { Drop(memo->viewport(), "x", point(2, 4)); }, Qt::Key_Down, {3, 5}},
    };
    for (const Case& c : cases) {
        form->Memo1->SetText("=1200.00" + std::string(16, ' ') + "\r\n" + row + "\r\nИНН 1234567890\r\n" + row + "\r\ndd");
        memo->setCaretPosition(PositionOf(memo, 0, 20));
        test::Key(memo, Qt::Key_Down);
        ASSERT_EQ(RowAndColumn(memo, memo->caretPosition()), std::make_pair(1, 20)) << c.name;
        c.put();
        test::Key(memo, c.key);
        EXPECT_EQ(RowAndColumn(memo, memo->caretPosition()), c.expected) << c.name;
    }
}

// A run of the same key is one step back, as the operator sees it: eight Backspaces are
// taken back by one Ctrl+Z. A run ends where another kind of change or another place begins.
TEST_F(WindowTest, UndoTakesBackARunOfTheSameKeyAtOnce) {
    auto* memo = Widget<MemoView>(form->Memo1);
    form->Memo1->SetFocus();
    auto keys = [&](int key, int times) {
        return [=] {
            for (int i = 0; i < times; ++i) test::Key(memo, key);
        };
    };
    struct Case {
        const char* name;
        int caret;
        std::vector<std::function<void()>> edits;
        std::vector<std::string> undone;  // the text after each Ctrl+Z
    };
    const Case cases[] = {
        {"eight Backspaces", 12, {keys(Qt::Key_Backspace, 8)}, {"Итого =1200.00", "Итого =1200.00"}},
        {"eight Deletes", 4, {keys(Qt::Key_Delete, 8)}, {"Итого =1200.00", "Итого =1200.00"}},
        {"typing, then Backspace", 14,
         {[&] { test::Type(memo, QString::fromUtf16(u" руб")); }, keys(Qt::Key_Backspace, 3)},
         {"Итого =1200.00 руб", "Итого =1200.00"}},
        {"Backspace, then Delete", 6, {keys(Qt::Key_Backspace, 2), keys(Qt::Key_Delete, 2)}, {"Итог=1200.00", "Итого =1200.00"}},
        {"Backspaces in two places", 14,
         {keys(Qt::Key_Backspace, 3), [&] { memo->setCaretPosition(5); }, keys(Qt::Key_Backspace, 2)},
         {"Итого =1200", "Итого =1200.00"}},
        {"Backspace over a selection, then on", 14,
         {[&] { test::Key(memo, Qt::Key_Left, Qt::ShiftModifier); test::Key(memo, Qt::Key_Left, Qt::ShiftModifier); },
          keys(Qt::Key_Backspace, 3)},
         {"Итого =1200.", "Итого =1200.00"}},
        {"an empty drop between two runs", 14,
         {keys(Qt::Key_Backspace, 2), [&] { Drop(memo->viewport(), "", memo->caretRect(3).center()); },
          keys(Qt::Key_Backspace, 2)},
         {"Итого =1200.", "Итого =1200.00"}},
    };
    for (const Case& c : cases) {
        form->Memo1->SetText("Итого =1200.00");
        memo->setCaretPosition(c.caret);
        for (const auto& edit : c.edits) edit();
        const std::string edited = form->Memo1->Text();
        for (const std::string& text : c.undone) {
            test::Key(memo, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(form->Memo1->Text(), text) << c.name;
        }
        for (std::size_t i = 0; i < c.undone.size(); ++i) test::Key(memo, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(form->Memo1->Text(), edited) << c.name << ": redone";
    }
}

// The history keeps so many steps and so much text: the oldest goes first, the newest stays.
TEST_F(WindowTest, TheUndoHistoryIsBounded) {
    auto* memo = Widget<MemoView>(form->Memo1);
    form->Memo1->SetFocus();
    form->Memo1->SetText("");
    for (int i = 0; i < 1200; ++i) test::Key(memo, Qt::Key_Return);
    for (int i = 0; i < 1200; ++i) test::Key(memo, Qt::Key_Z, Qt::ControlModifier);
    const int kept = 1200 - memo->text().text().count(u'\n');
    EXPECT_GE(kept, 100) << "steps enough for an operator's session";
    EXPECT_LT(kept, 1200) << "no end to the steps kept";

    // Large pastes: each keeps its text in the history until the history is full.
    const QString large(static_cast<qsizetype>(platform::kMemoCapacity / 3), u'q');
    form->Memo1->SetText("");
    QGuiApplication::clipboard()->setText(large);
    for (int i = 0; i < 4; ++i) test::Key(memo, Qt::Key_V, Qt::ControlModifier);
    for (int i = 0; i < 4; ++i) test::Key(memo, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_GT(memo->text().size(), 0) << "four pastes of a third of the capacity are not all kept";
    EXPECT_LT(memo->text().size(), 4 * large.size()) << "the last paste can always be undone";
    QGuiApplication::clipboard()->clear();
}

// Blanks typed past the row's end hang there; the caret stays in sight at the row's edge.
TEST_F(WindowTest, TheCaretStaysInSightAmongBlanksPastTheRowsEnd) {
    auto* memo = Widget<MemoView>(form->Memo1);
    form->Memo1->SetFocus();
    form->Memo1->SetText("Итого =1200.00");
    test::Key(memo, Qt::Key_End, Qt::ControlModifier);
    test::Type(memo, QString(30, u' '));
    ASSERT_EQ(form->Memo1->LineCount(), 1) << "the blanks hang in the row";
    const QRect caret = memo->caretRect(memo->caretPosition());
    EXPECT_TRUE(memo->viewport()->rect().contains(caret)) << caret.x() << " in a viewport of " << memo->viewport()->width();
    const QImage image = memo->viewport()->grab().toImage();
    const QRgb ink = memo->palette().color(QPalette::Text).rgb();
    int inked = 0;
    for (int y = caret.top(); y <= caret.bottom(); ++y)
        if (caret.x() < image.width() && image.pixel(caret.x(), y) == ink) ++inked;
    EXPECT_EQ(inked, caret.height()) << "the caret is drawn";
}

// What a screen reader is given through Qt's accessibility: the memo is a named, editable,
// multi-line text; its whole text, its rows as lines, its caret and selection can be read,
// and changes made through it are the operator's own, undone as such.
TEST_F(WindowTest, AScreenReaderReadsAndEditsTheMemo) {
    auto* memo = Widget<MemoView>(form->Memo1);
    form->Memo1->SetFocus();
    QAccessibleInterface* memo_access = QAccessible::queryAccessibleInterface(memo);
    ASSERT_NE(memo_access, nullptr);
    EXPECT_EQ(memo_access->role(), QAccessible::EditableText);
    EXPECT_EQ(memo_access->text(QAccessible::Name), ToQt(form->Label1->Text())) << "named by the label above it";
    EXPECT_EQ(memo_access->text(QAccessible::Description), ToQt(form->Memo1->Hint()));
    EXPECT_TRUE(memo_access->state().editable);
    EXPECT_TRUE(memo_access->state().multiLine);
    EXPECT_TRUE(memo_access->state().focused);
    QAccessibleTextInterface* text = memo_access->textInterface();
    QAccessibleEditableTextInterface* editable = memo_access->editableTextInterface();
    QAccessibleValueInterface* value = memo_access->valueInterface();
    ASSERT_TRUE(text && editable && value);

    // The receipt as it stands, and its rows as lines, a long line wrapped as on screen.
    EXPECT_EQ(text->text(0, -1), memo->toPlainText());
    EXPECT_EQ(text->characterCount(), memo->text().size());
    form->Memo1->SetText("Хлеб\r\n" + std::string(30, 'x') + "\r\nИтого =1200.00");
    struct Line {
        int offset;
        QAccessible::TextBoundaryType boundary;
        QString at, before, after;
    };
    const QString x27(27, u'x'), x3(3, u'x');
    const Line lines[] = {
        {0, QAccessible::LineBoundary, QString::fromUtf16(u"Хлеб\n"), "", x27},
        {7, QAccessible::LineBoundary, x27, QString::fromUtf16(u"Хлеб\n"), x3 + u'\n'},
        {33, QAccessible::LineBoundary, x3 + u'\n', x27, QString::fromUtf16(u"Итого =1200.00")},
        {40, QAccessible::WordBoundary, QString::fromUtf16(u"Итого"), "\n", " "},
        {2, QAccessible::CharBoundary, QString::fromUtf16(u"е"), QString::fromUtf16(u"л"), QString::fromUtf16(u"б")},
        {7, QAccessible::ParagraphBoundary, QString(30, u'x') + u'\n', QString::fromUtf16(u"Хлеб\n"),
         QString::fromUtf16(u"Итого =1200.00")},
    };
    for (const Line& line : lines) {
        int start = -1, end = -1;
        EXPECT_EQ(text->textAtOffset(line.offset, line.boundary, &start, &end), line.at) << line.offset;
        EXPECT_EQ(memo->toPlainText().mid(start, end - start), line.at) << line.offset;
        EXPECT_EQ(text->textBeforeOffset(line.offset, line.boundary, &start, &end), line.before) << line.offset;
        EXPECT_EQ(text->textAfterOffset(line.offset, line.boundary, &start, &end), line.after) << line.offset;
    }

    // The caret and the selection, whichever side moves them.
    text->setCursorPosition(5);
    EXPECT_EQ(memo->caretPosition(), 5);
    test::Key(memo, Qt::Key_Right, Qt::ShiftModifier);
    test::Key(memo, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(text->cursorPosition(), 7);
    int start = -1, end = -1;
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(5, 7));
    text->setSelection(0, 0, 4);
    EXPECT_EQ(memo->selectedText(), QString::fromUtf16(u"Хлеб"));
    text->removeSelection(0);
    EXPECT_EQ(text->selectionCount(), 0);
    const QRect cell = text->characterRect(36);
    EXPECT_EQ(text->offsetAtPoint(cell.center()), 36) << "the character under the point";

    // Edits through it are edits of the operator's, undone by Ctrl+Z.
    const std::string before = form->Memo1->Text();
    editable->replaceText(0, 4, QString::fromUtf16(u"Молоко"));
    EXPECT_EQ(form->Memo1->Text().substr(0, 8), "Молоко\r\n");
    editable->deleteText(0, 2);
    editable->insertText(0, QString::fromUtf16(u"Ка"));
    EXPECT_EQ(form->Memo1->Text().substr(0, 6), "Калоко");
    value->setCurrentValue(QString::fromUtf16(u"Сдача"));
    EXPECT_EQ(value->currentValue().toString(), QString::fromUtf16(u"Сдача"));
    EXPECT_EQ(form->Memo1->Text(), "Сдача");
    for (int i = 0; i < 4; ++i) test::Key(memo, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(form->Memo1->Text(), before);
}

// A selection dragged past the box's top or bottom edge goes on growing while the mouse is
// held still there, the rows scrolling by, until the button is let go.
TEST_F(WindowTest, ASelectionDraggedPastTheEdgeGoesOnScrolling) {
    auto* memo = Widget<MemoView>(form->Memo1);
    QScrollBar* bar = memo->verticalScrollBar();
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += "строка " + std::to_string(i) + "\r\n";
    struct Case {
        const char* name;
        bool from_end;
        int direction;  // rows scroll down (+1) or up (-1)
    };
    for (const Case c : {Case{"below the bottom", false, 1}, Case{"above the top", true, -1}}) {
        form->Memo1->SetText(lines);
        const int from = c.from_end ? memo->text().size() : 0;
        memo->setCaretPosition(from);
        const QPoint start = memo->caretRect(from).center();
        const QPoint outside(start.x(), c.direction > 0 ? memo->viewport()->height() + 5 : -5);
        Mouse(memo->viewport(), {QEvent::MouseButtonPress}, start);
        Mouse(memo->viewport(), {QEvent::MouseMove}, outside);
        const int scrolled = bar->value();
        const int reached = memo->caretPosition();
        test::Pump(std::chrono::milliseconds(600));
        EXPECT_GE((bar->value() - scrolled) * c.direction, 3) << c.name << ": the rows go on scrolling";
        EXPECT_GT((memo->caretPosition() - reached) * c.direction, 0) << c.name << ": and the selection with them";
        EXPECT_EQ(memo->anchorPosition(), from) << c.name;
        Mouse(memo->viewport(), {QEvent::MouseButtonRelease}, outside);
        const int released = bar->value();
        test::Pump(std::chrono::milliseconds(200));
        EXPECT_EQ(bar->value(), released) << c.name << ": and stop when the button is let go";
    }
}

// Text dragged from another program over the memo shows where it would go; if it goes on
// elsewhere, the memo's caret and selection are as they were.
TEST_F(WindowTest, ADragThatOnlyPassesOverTheMemoLeavesItsSelection) {
    auto* memo = Widget<MemoView>(form->Memo1);
    form->Memo1->SetText("Итого =1200.00");
    memo->setCaretPosition(0);
    memo->setCaretPosition(5, true);
    form->Edit1->SetFocus();  // the box's own caret out of the picture
    auto full_stroke = [&](int position) {
        const QImage image = memo->viewport()->grab().toImage();
        const QRect mark = memo->caretRect(position);
        const QRgb ink = memo->palette().color(QPalette::Text).rgb();
        for (int y = mark.top(); y <= mark.bottom(); ++y)
            if (image.pixel(mark.x(), y) != ink) return false;
        return true;
    };
    ASSERT_FALSE(full_stroke(8));
    QMimeData data;
    data.setText("x");
    const QPoint at = memo->caretRect(8).center() + QPoint(1, 0);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(memo->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(memo->viewport(), &move);
    EXPECT_TRUE(full_stroke(8)) << "where the text would go is marked";
    EXPECT_EQ(memo->selectedText(), QString::fromUtf16(u"Итого"));
    QDragLeaveEvent leave;
    QApplication::sendEvent(memo->viewport(), &leave);
    EXPECT_FALSE(full_stroke(8)) << "and the mark goes with the drag";
    EXPECT_EQ(memo->selectedText(), QString::fromUtf16(u"Итого"));
    EXPECT_EQ(memo->caretPosition(), 5);
    EXPECT_EQ(form->Memo1->Text(), "Итого =1200.00");
}

// What an input method is told around the caret: a stretch of text that holds the caret and
// the anchor both, so that the selection it works on is the one the operator sees.
TEST_F(WindowTest, AnInputMethodIsGivenTheSelectionWithinTheSurroundingText) {
    auto* memo = Widget<MemoView>(form->Memo1);
    form->Memo1->SetFocus();
    struct Case {
        const char* name;
        int anchor, caret;
        QString surrounding;
    };
    const QString first = QString::fromUtf16(u"Итого =1200.00"), second = QString::fromUtf16(u"ИНН 1234567890");
    const Case cases[] = {
        {"no selection", 18, 18, second},
        {"a selection within the row", 16, 19, second},
        {"a selection from the row above", 6, 18, first + u'\n' + second},
        {"a selection to the row above", 18, 6, first + u'\n' + second},
        {"a selection over the whole text", 0, 35, first + u'\n' + second + QString::fromUtf16(u"\nСдача")},
    };
    for (const Case& c : cases) {
        form->Memo1->SetText("Итого =1200.00\r\nИНН 1234567890\r\nСдача");
        memo->setCaretPosition(c.anchor);
        memo->setCaretPosition(c.caret, true);
        QInputMethodQueryEvent query(Qt::ImSurroundingText | Qt::ImCursorPosition | Qt::ImAnchorPosition);
        QApplication::sendEvent(memo, &query);
        const QString surrounding = query.value(Qt::ImSurroundingText).toString();
        const int caret = query.value(Qt::ImCursorPosition).toInt(), anchor = query.value(Qt::ImAnchorPosition).toInt();
        EXPECT_EQ(surrounding, c.surrounding) << c.name;
        ASSERT_TRUE(caret >= 0 && anchor >= 0 && caret <= surrounding.size() && anchor <= surrounding.size()) << c.name;
        EXPECT_EQ(surrounding.mid(std::min(caret, anchor), std::abs(caret - anchor)), memo->selectedText()) << c.name;
        EXPECT_EQ(surrounding.left(caret), memo->toPlainText().mid(memo->caretPosition() - caret, caret)) << c.name;
    }
}

// Which cells of the rows in view hold ink, as the memo drew them: the middle of each cell,
// clear of any neighbour's overhang.
std::vector<std::vector<bool>> InkedCells(MemoView* memo, int rows, int columns) {
    const QImage image = memo->viewport()->grab().toImage();
    const QRgb paper = memo->palette().color(QPalette::Base).rgb();
    const QRect origin = memo->caretRect(memo->text().RowStart(memo->firstVisibleRow()));
    std::vector<std::vector<bool>> cells(static_cast<std::size_t>(rows), std::vector<bool>(static_cast<std::size_t>(columns)));
    for (int row = 0; row < rows; ++row)
        for (int cell = 0; cell < columns; ++cell) {
            const int x0 = origin.x() + static_cast<int>(cell * memo->advance() + memo->advance() / 3);
            const int x1 = origin.x() + static_cast<int>(cell * memo->advance() + 2 * memo->advance() / 3);
            const int top = origin.top() + row * memo->lineHeight();
            bool ink = false;
            // The bottom two pixels are left out: the composed text is underlined.
            for (int y = top; y < top + memo->lineHeight() - 2; ++y)
                for (int x = x0; x <= x1; ++x) ink = ink || image.pixel(x, y) != paper;
            cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(cell)] = ink;
        }
    return cells;
}

// The text an input method is composing is shown in the row as if it were typed there: what
// follows moves aside and on to the next rows, never drawn over.
TEST_F(WindowTest, TextBeingComposedReflowsTheRowsAfterIt) {
    auto* memo = Widget<MemoView>(form->Memo1);
    form->Edit1->SetFocus();  // no caret in the pictures
    const QString composing = QString::fromUtf16(u"абвг");
    struct Case {
        const char* name;
        std::string text;
        int caret;
    };
    const Case cases[] = {
        {"within a row", "Итого =1200.00\r\nИНН 123", 5},
        {"pushing the last word on to the next row", "Итого по чеку 1200.00 руб\r\nИНН 123", 18},
        {"in a row that a break ends", std::string(20, 'x') + " " + std::string(20, 'y') + "\r\nИНН", 24},
    };
    for (const Case& c : cases) {
        // As it would look typed...
        form->Memo1->SetText(c.text);
        memo->setCaretPosition(c.caret);
        memo->insertText(composing);
        const auto typed = InkedCells(memo, 5, 27);
        // ...and as it looks composed.
        form->Memo1->SetText(c.text);
        memo->setCaretPosition(c.caret);
        QInputMethodEvent compose(composing, {});
        QApplication::sendEvent(memo, &compose);
        EXPECT_EQ(InkedCells(memo, 5, 27), typed) << c.name;
        EXPECT_EQ(form->Memo1->Text(), c.text) << c.name << ": composed text is no part of the text yet";
        QInputMethodEvent commit;
        commit.setCommitString(composing);
        QApplication::sendEvent(memo, &commit);
        EXPECT_EQ(InkedCells(memo, 5, 27), typed) << c.name << ": committed";
    }
}
