// The memo's edit box: it keeps the text with its own row index (memo_text.h) and paints
// only the rows in view, so that no text, whatever its shape, is laid out as a whole.
// What an edit box offers is here: caret and selection by keyboard and mouse, typing,
// Enter, deleting, the clipboard (and the X selection), text dropped on it, undo and redo,
// the standard context menu and input methods; what screen readers are told of it is in
// memo_accessible.h.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>

#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/qt/memo_text.h"

class QMenu;

namespace platform::qt {

class MemoView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit MemoView(QWidget* parent = nullptr);

    // The whole text, breaks as '\n'; setting it forgets the undo history.
    void setPlainText(QString text);
    // The same for a text whose only breaks are '\n' already (no CR, no separators).
    void setTextWithPlainBreaks(QString text);
    QString toPlainText() const { return text_.text(); }
    const MemoText& text() const { return text_; }
    // Grows with every change of the text.
    quint64 revision() const { return revision_; }

    int caretPosition() const { return caret_; }
    int anchorPosition() const { return anchor_; }
    void setCaretPosition(int position, bool keep_anchor = false);
    QString selectedText() const;
    // Replaces the selection, as typing (`typed`) or pasting does. Characters typed one after
    // another are undone together, up to an Enter; a paste is a step of its own.
    void insertText(const QString& text, bool typed = false);

    // Where the caret stands when at `position`, in the viewport's coordinates.
    QRect caretRect(int position) const;
    int lineHeight() const;
    double advance() const;
    int firstVisibleRow() const;
    // The position nearest to `point`, in the viewport's coordinates.
    int positionAt(QPoint point) const;

    void setWordWrap(bool on);
    void setWantReturns(bool on) { want_returns_ = on; }
    void setWantTabs(bool on) { want_tabs_ = on; }

    // Qt's own translated texts of an edit box's menu.
    QMenu* createStandardContextMenu();

    void undo();
    void redo();
    void cut();
    void copy() const;
    void paste();
    void selectAll();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // What a step of the history was made of, so that a run of the same keys is one step.
    enum class Run { kNone, kTyping, kBackspace, kDelete };
    struct Step {
        int at;
        QString removed;
        QString inserted;
        int caret_before;
        int anchor_before;
        Run run;
    };
    // The history's bounds: so many steps, and so many characters in all of them.
    static constexpr std::size_t kUndoSteps = 1000;
    static constexpr std::size_t kUndoCharacters = ::platform::kMemoCapacity;

    // Every change of the text goes through here.
    void Change(int at, int count, const QString& inserted, bool typing, Run erasing = Run::kNone);
    void LimitHistory();
    void AfterChange();
    // What a screen reader is told of a change of the text, and of the caret and selection.
    void Announce(int at, const QString& removed, const QString& inserted);
    void AnnounceCaret();
    // A selection made by keyboard or mouse becomes the X selection, as in any X program.
    void OfferSelection();
    bool HandleMove(QKeyEvent* event);
    bool HandleEdit(QKeyEvent* event);
    void DeleteSelection();
    void EraseTo(int position);
    int WordEdge(int position, int direction) const;
    int CaretRow() const;
    int VisibleRows() const;
    int ColumnCount() const;
    void UpdateColumns();
    void UpdateScrollBar();
    void EnsureCaretVisible();
    // Whether `position` ends the row starting at `row_start` where it was broken, not at
    // a line break: a caret there is shown at the end of that row.
    bool EndsBrokenRow(int row_start, int position) const;
    int PositionAtPoint(QPoint point, bool& at_row_end) const;
    void RestartBlink();
    // The rows that an input method's text being composed reflows, as they would be with it
    // put in at the caret: `text` stands in for the rows from `row` until `after` (-1 when
    // it runs on past what a view could show); its characters from `at` are the composed ones.
    struct Composition {
        int row = -1;
        int after = -1;
        int start = 0;
        int at = 0;
        int length = 0;
        MemoText text;
    };
    Composition Compose() const;
    // The stretch of text that input methods are given around the caret and the anchor.
    std::pair<int, int> Surrounding() const;
    void ExtendSelectionToDragPoint();

    MemoText text_;
    quint64 revision_ = 0;
    int caret_ = 0;
    int anchor_ = 0;
    bool caret_at_row_end_ = false;  // shown at the end of the row a break ends
    double goal_column_ = -1;         // kept through moves up and down
    bool want_returns_ = true;
    bool want_tabs_ = false;
    bool wrap_ = true;
    bool blink_on_ = true;
    bool announced_selection_ = false;
    QBasicTimer blink_;
    QBasicTimer index_;
    QBasicTimer autoscroll_;
    QPoint drag_point_;   // where the mouse is, while a selection is dragged
    int drop_mark_ = -1;  // where text dragged over the box would go
    QString preedit_;
    std::vector<Step> steps_;
    std::size_t done_ = 0;
};

}  // namespace platform::qt
