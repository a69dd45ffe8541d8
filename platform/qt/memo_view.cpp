#include "platform/qt/memo_view.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>

#include <algorithm>
#include <cmath>

#include "platform/qt/memo_accessible.h"
#include "platform/qt/qt_backend.h"

namespace platform::qt {
namespace {

// The room around the text, as a plain text edit leaves it.
constexpr int kMargin = 4;
// How often rows scroll by while a selection is dragged past the box's edge.
constexpr int kAutoScrollMs = 50;
constexpr int kUnwrapped = 1 << 28;

// Every kind of line break becomes '\n', the text's own: one pass, in place, since a
// text of nothing but breaks is as welcome as any other.
QString PlainBreaks(QString text) {
    auto special = [](QChar c) { return c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator; };
    const qsizetype first = std::find_if(text.cbegin(), text.cend(), special) - text.cbegin();
    if (first == text.size()) return text;
    QChar* data = text.data();
    const qsizetype n = text.size();
    qsizetype out = first;
    for (qsizetype i = first; i < n; ++i) {
        const char16_t c = data[i].unicode();
        if (c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            data[out++] = u'\n';
            if (c == u'\r' && i + 1 < n && data[i + 1] == u'\n') ++i;
        } else {
            data[out++] = data[i];
        }
    }
    text.truncate(out);
    return text;
}

bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

QString WithShortcut(const char* text, QKeySequence::StandardKey key) {
    QString label = QCoreApplication::translate("QWidgetTextControl", text);
    const QKeySequence sequence(key);
    if (QGuiApplication::styleHints()->showShortcutsInContextMenus() && !sequence.isEmpty())
        label += u'\t' + sequence.toString(QKeySequence::NativeText);
    return label;
}

}  // namespace

MemoView::MemoView(QWidget* parent) : QAbstractScrollArea(parent) {
    static const bool accessible = (QAccessible::installFactory(&MemoAccessible::Create), true);
    (void)accessible;
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    verticalScrollBar()->setSingleStep(1);
    text_.Reset(QString(), ColumnCount());
    UpdateScrollBar();
}

// ---- Geometry ----

double MemoView::advance() const { return QFontMetricsF(font()).horizontalAdvance(u'x'); }
int MemoView::lineHeight() const { return std::max(1, QFontMetrics(font()).lineSpacing()); }
int MemoView::firstVisibleRow() const { return verticalScrollBar()->value(); }

int MemoView::ColumnCount() const {
    if (!wrap_) return kUnwrapped;
    // The caret's pixel stays inside the row after its last character.
    const double room = viewport()->width() - 2 * kMargin - 1;
    return std::max(1, static_cast<int>(std::floor(room / advance())));
}

int MemoView::VisibleRows() const { return std::max(1, (viewport()->height() - 2 * kMargin) / lineHeight()); }

void MemoView::UpdateColumns() {
    if (text_.columns() == ColumnCount()) return;
    text_.SetColumns(ColumnCount());
    index_.start(0, this);
    UpdateScrollBar();
    viewport()->update();
}

void MemoView::UpdateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(VisibleRows());
    bar->setRange(0, std::max(0, text_.KnownRows() - VisibleRows()));
}

int MemoView::CaretRow() const {
    const int row = text_.RowOf(caret_);
    // A caret put at the end of a broken row stays there rather than at the next row's start.
    if (caret_at_row_end_ && row > 0 && caret_ > 0 && text_.text()[caret_ - 1] != u'\n' && text_.RowStart(row) == caret_)
        return row - 1;
    return row;
}

QRect MemoView::caretRect(int position) const {
    position = std::clamp(position, 0, text_.size());
    int row = text_.RowOf(position);
    if (position == caret_) row = CaretRow();
    const int start = text_.RowStart(row);
    const int column = text_.ColumnOf(start, position);
    int x = kMargin + static_cast<int>(std::lround(column * advance()));
    // Blanks hang past the row's end; a caret among them stays at the row's edge, in sight.
    if (wrap_) x = std::min(x, kMargin + static_cast<int>(std::lround(text_.columns() * advance())));
    const int y = kMargin + (row - firstVisibleRow()) * lineHeight();
    return {x, y, 1, lineHeight()};
}

bool MemoView::EndsBrokenRow(int row_start, int position) const {
    return position == text_.RowEnd(row_start) && position < text_.size() && text_.text()[position] != u'\n';
}

int MemoView::PositionAtPoint(QPoint point, bool& at_row_end) const {
    const int row = std::clamp(firstVisibleRow() + (point.y() - kMargin) / lineHeight() - (point.y() < kMargin ? 1 : 0), 0,
                               text_.RowCount() - 1);
    const int start = text_.RowStart(row);
    const int position = text_.PositionAt(start, (point.x() - kMargin) / advance());
    at_row_end = EndsBrokenRow(start, position);
    return position;
}

int MemoView::positionAt(QPoint point) const {
    bool at_row_end = false;
    return PositionAtPoint(point, at_row_end);
}

void MemoView::EnsureCaretVisible() {
    const int row = CaretRow();
    // Finding the caret's row may have indexed rows that the scroll bar does not know yet.
    UpdateScrollBar();
    QScrollBar* bar = verticalScrollBar();
    if (row < bar->value()) bar->setValue(row);
    else if (row >= bar->value() + VisibleRows()) bar->setValue(row - VisibleRows() + 1);
}

void MemoView::setWordWrap(bool on) {
    wrap_ = on;
    UpdateColumns();
}

// ---- Text and caret ----

void MemoView::setPlainText(QString text) { setTextWithPlainBreaks(PlainBreaks(std::move(text))); }

void MemoView::setTextWithPlainBreaks(QString text) {
    const QString old = QAccessible::isActive() ? text_.text() : QString();
    text_.Reset(std::move(text), ColumnCount());
    Announce(0, old, text_.text());
    steps_.clear();
    done_ = 0;
    caret_ = anchor_ = 0;
    caret_at_row_end_ = false;
    goal_column_ = -1;
    ++revision_;
    // The rows in view are indexed when painted; the rest a slice at a time, between events.
    index_.start(0, this);
    UpdateScrollBar();
    verticalScrollBar()->setValue(0);
    viewport()->update();
    AnnounceCaret();
}

void MemoView::setCaretPosition(int position, bool keep_anchor) {
    caret_ = std::clamp(position, 0, text_.size());
    // Never between the halves of one character.
    if (caret_ > 0 && caret_ < text_.size() && text_.text()[caret_].isLowSurrogate() &&
        text_.text()[caret_ - 1].isHighSurrogate())
        --caret_;
    if (!keep_anchor) anchor_ = caret_;
    caret_at_row_end_ = false;
    // Up and Down keep a column only through their own run; the moves that keep one set it again.
    goal_column_ = -1;
    EnsureCaretVisible();
    RestartBlink();
    viewport()->update();
    AnnounceCaret();
}

QString MemoView::selectedText() const {
    const int from = std::min(caret_, anchor_);
    return text_.text().mid(from, std::abs(caret_ - anchor_));
}

void MemoView::Change(int at, int count, const QString& inserted, bool typing, Run erasing) {
    // Nothing taken and nothing put (an empty drop or middle click): nothing to undo.
    if (count == 0 && inserted.isEmpty()) return;
    const QString removed = text_.text().mid(at, count);
    const Run run = erasing != Run::kNone                             ? erasing
                    : typing && count == 0 && inserted != u"\n" ? Run::kTyping
                                                                      : Run::kNone;
    steps_.resize(done_);
    Step* last = steps_.empty() ? nullptr : &steps_.back();
    // A run of typing, of Backspace or of Delete is undone at once, as one step.
    bool merged = false;
    if (last && run != Run::kNone && last->run == run) {
        if (run == Run::kTyping && last->removed.isEmpty() && last->at + last->inserted.size() == at) {
            last->inserted += inserted;
            merged = true;
        } else if (run == Run::kBackspace && last->inserted.isEmpty() && at + count == last->at) {
            last->removed.prepend(removed);
            last->at = at;
            merged = true;
        } else if (run == Run::kDelete && last->inserted.isEmpty() && at == last->at) {
            last->removed += removed;
            merged = true;
        }
    }
    if (!merged) {
        steps_.push_back({at, removed, inserted, caret_, anchor_, run});
        LimitHistory();
    }
    done_ = steps_.size();
    text_.Replace(at, count, inserted);
    caret_ = anchor_ = at + static_cast<int>(inserted.size());
    Announce(at, removed, inserted);
    AfterChange();
}

void MemoView::LimitHistory() {
    // The oldest steps go first; the newest is kept whatever its size, so that the last
    // change can always be undone.
    std::size_t held = 0;
    for (const Step& step : steps_) held += static_cast<std::size_t>(step.removed.size() + step.inserted.size());
    std::size_t drop = 0;
    while (steps_.size() - drop > 1 &&
           (steps_.size() - drop > kUndoSteps || held > kUndoCharacters)) {
        held -= static_cast<std::size_t>(steps_[drop].removed.size() + steps_[drop].inserted.size());
        ++drop;
    }
    steps_.erase(steps_.begin(), steps_.begin() + static_cast<std::ptrdiff_t>(drop));
}

void MemoView::AfterChange() {
    ++revision_;
    caret_at_row_end_ = false;
    goal_column_ = -1;
    UpdateScrollBar();
    EnsureCaretVisible();
    RestartBlink();
    viewport()->update();
    AnnounceCaret();
}

void MemoView::Announce(int at, const QString& removed, const QString& inserted) {
    if (!QAccessible::isActive()) return;
    QAccessibleTextUpdateEvent event(this, at, removed, inserted);
    QAccessible::updateAccessibility(&event);
}

void MemoView::AnnounceCaret() {
    if (!QAccessible::isActive()) return;
    const bool selected = caret_ != anchor_;
    if (selected || announced_selection_) {
        QAccessibleTextSelectionEvent event(this, selected ? std::min(caret_, anchor_) : -1,
                                            selected ? std::max(caret_, anchor_) : -1);
        QAccessible::updateAccessibility(&event);
        announced_selection_ = selected;
    }
    QAccessibleTextCursorEvent event(this, caret_);
    QAccessible::updateAccessibility(&event);
}

void MemoView::OfferSelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (caret_ != anchor_ && clipboard->supportsSelection()) clipboard->setText(selectedText(), QClipboard::Selection);
}

void MemoView::insertText(const QString& text, bool typed) {
    const int from = std::min(caret_, anchor_);
    Change(from, std::abs(caret_ - anchor_), WithinCodePage(PlainBreaks(text)), typed);
}

void MemoView::DeleteSelection() {
    if (caret_ == anchor_) return;
    const int from = std::min(caret_, anchor_);
    Change(from, std::abs(caret_ - anchor_), QString(), false);
}

void MemoView::EraseTo(int position) {
    if (caret_ != anchor_) return DeleteSelection();
    position = std::clamp(position, 0, text_.size());
    if (position == caret_) return;
    const int from = std::min(caret_, position);
    Change(from, std::abs(caret_ - position), QString(), false, position < caret_ ? Run::kBackspace : Run::kDelete);
}

void MemoView::undo() {
    if (done_ == 0) return;
    const Step& step = steps_[--done_];
    text_.Replace(step.at, static_cast<int>(step.inserted.size()), step.removed);
    caret_ = step.caret_before;
    anchor_ = step.anchor_before;
    Announce(step.at, step.inserted, step.removed);
    AfterChange();
}

void MemoView::redo() {
    if (done_ >= steps_.size()) return;
    const Step& step = steps_[done_++];
    text_.Replace(step.at, static_cast<int>(step.removed.size()), step.inserted);
    caret_ = anchor_ = step.at + static_cast<int>(step.inserted.size());
    Announce(step.at, step.removed, step.inserted);
    AfterChange();
}

void MemoView::cut() {
    if (caret_ == anchor_) return;
    copy();
    DeleteSelection();
}

void MemoView::copy() const {
    if (caret_ == anchor_) return;
    QGuiApplication::clipboard()->setText(selectedText());
}

void MemoView::paste() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data && data->hasText()) insertText(data->text());
}

void MemoView::selectAll() {
    anchor_ = 0;
    caret_ = text_.size();
    caret_at_row_end_ = false;
    goal_column_ = -1;
    EnsureCaretVisible();
    viewport()->update();
    AnnounceCaret();
    OfferSelection();
}

int MemoView::WordEdge(int position, int direction) const {
    const QString& text = text_.text();
    const int n = text_.size();
    if (direction > 0) {
        while (position < n && IsWordChar(text[position])) ++position;
        while (position < n && !IsWordChar(text[position])) ++position;
    } else {
        while (position > 0 && !IsWordChar(text[position - 1])) --position;
        while (position > 0 && IsWordChar(text[position - 1])) --position;
    }
    return position;
}

// ---- Keyboard ----

bool MemoView::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool tab = (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                         !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        if (event->type() == QEvent::ShortcutOverride) {
            // Editing keys belong to the box, not to a shortcut of the window.
            if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Paste) ||
                key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo) ||
                key->matches(QKeySequence::SelectAll) || (!key->text().isEmpty() && key->text()[0].isPrint())) {
                event->accept();
                return true;
            }
        } else if (tab && want_tabs_) {
            keyPressEvent(key);
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool MemoView::HandleMove(QKeyEvent* event) {
    struct Move {
        QKeySequence::StandardKey move, select;
    };
    static const Move kMoves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument},
    };
    for (const Move& m : kMoves) {
        const bool select = event->matches(m.select);
        if (!select && !event->matches(m.move)) continue;
        const QKeySequence::StandardKey key = m.move;
        const int row = CaretRow();
        const int start = text_.RowStart(row);
        int target = caret_;
        bool at_row_end = false;
        double goal = -1;
        auto vertical = [&](int rows) {
            goal = goal_column_ >= 0 ? goal_column_ : text_.ColumnOf(start, caret_);
            const int to = std::clamp(row + rows, 0, text_.RowCount() - 1);
            const int to_start = text_.RowStart(to);
            target = text_.PositionAt(to_start, goal);
            at_row_end = EndsBrokenRow(to_start, target);
        };
        switch (key) {
            case QKeySequence::MoveToNextChar:
                target = !select && caret_ != anchor_ ? std::max(caret_, anchor_) : caret_ + 1;
                if (target < text_.size() && text_.text()[target].isLowSurrogate()) ++target;
                break;
            case QKeySequence::MoveToPreviousChar:
                target = !select && caret_ != anchor_ ? std::min(caret_, anchor_) : caret_ - 1;
                break;
            case QKeySequence::MoveToNextWord: target = WordEdge(caret_, 1); break;
            case QKeySequence::MoveToPreviousWord: target = WordEdge(caret_, -1); break;
            case QKeySequence::MoveToNextLine: vertical(1); break;
            case QKeySequence::MoveToPreviousLine: vertical(-1); break;
            case QKeySequence::MoveToNextPage:
                verticalScrollBar()->setValue(verticalScrollBar()->value() + VisibleRows());
                vertical(VisibleRows());
                break;
            case QKeySequence::MoveToPreviousPage:
                verticalScrollBar()->setValue(verticalScrollBar()->value() - VisibleRows());
                vertical(-VisibleRows());
                break;
            case QKeySequence::MoveToStartOfLine: target = start; break;
            case QKeySequence::MoveToEndOfLine:
                target = text_.RowEnd(start);
                at_row_end = EndsBrokenRow(start, target);
                break;
            case QKeySequence::MoveToStartOfDocument: target = 0; break;
            case QKeySequence::MoveToEndOfDocument: target = text_.size(); break;
            default: break;
        }
        setCaretPosition(target, select);
        caret_at_row_end_ = at_row_end;
        goal_column_ = goal;
        EnsureCaretVisible();
        if (select) OfferSelection();
        return true;
    }
    return false;
}

bool MemoView::HandleEdit(QKeyEvent* event) {
    if (event->matches(QKeySequence::Undo)) undo();
    else if (event->matches(QKeySequence::Redo)) redo();
    else if (event->matches(QKeySequence::Cut)) cut();
    else if (event->matches(QKeySequence::Copy)) copy();
    else if (event->matches(QKeySequence::Paste)) paste();
    else if (event->matches(QKeySequence::SelectAll)) selectAll();
    else if (event->matches(QKeySequence::DeleteStartOfWord)) EraseTo(WordEdge(caret_, -1));
    else if (event->matches(QKeySequence::DeleteEndOfWord)) EraseTo(WordEdge(caret_, 1));
    else if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier)) {
        int to = caret_ - 1;
        if (to > 0 && text_.text()[to].isLowSurrogate() && text_.text()[to - 1].isHighSurrogate()) --to;
        EraseTo(to);
    } else if (event->matches(QKeySequence::Delete)) {
        int to = caret_ + 1;
        if (to < text_.size() && text_.text()[to].isLowSurrogate()) ++to;
        EraseTo(to);
    } else
        return false;
    return true;
}

void MemoView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter with any modifier starts a new line, unless the box leaves Enter to the window.
        if (!want_returns_) return event->ignore();
        insertText(QStringLiteral("\n"));
        return event->accept();
    }
    if (HandleMove(event) || HandleEdit(event)) return event->accept();
    if (event->key() == Qt::Key_Tab && want_tabs_) {
        insertText(QStringLiteral("\t"), true);
        return event->accept();
    }
    const QString typed = event->text();
    if (!typed.isEmpty() && std::all_of(typed.begin(), typed.end(), [](QChar c) { return c.isPrint() || c.isSurrogate(); }) &&
        !(event->modifiers() & Qt::ControlModifier)) {
        insertText(typed, true);
        return event->accept();
    }
    event->ignore();
}

// ---- Input methods ----

void MemoView::inputMethodEvent(QInputMethodEvent* event) {
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        if (event->replacementLength() > 0 && caret_ == anchor_) {
            const int from = std::clamp(caret_ + event->replacementStart(), 0, text_.size());
            anchor_ = std::clamp(from + event->replacementLength(), 0, text_.size());
            caret_ = from;
        }
        insertText(event->commitString(), true);
    }
    preedit_ = event->preeditString();
    viewport()->update();
    event->accept();
}

std::pair<int, int> MemoView::Surrounding() const {
    const int caret_row = CaretRow();
    const int anchor_row = anchor_ == caret_ ? caret_row : text_.RowOf(anchor_);
    const int from = text_.RowStart(std::min(caret_row, anchor_row));
    return {from, text_.RowEnd(text_.RowStart(std::max(caret_row, anchor_row)))};
}

QVariant MemoView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled: return true;
        case Qt::ImCursorRectangle: return caretRect(caret_).translated(viewport()->pos());
        case Qt::ImFont: return font();
        // The surrounding text is the caret's row, and the anchor's too where a selection
        // reaches into another, so that both lie within it.
        case Qt::ImCursorPosition: return caret_ - Surrounding().first;
        case Qt::ImAnchorPosition: return anchor_ - Surrounding().first;
        case Qt::ImAbsolutePosition: return caret_;
        case Qt::ImSurroundingText: {
            const auto [from, to] = Surrounding();
            return text_.text().mid(from, to - from);
        }
        case Qt::ImCurrentSelection: return selectedText();
        case Qt::ImHints: return static_cast<int>(Qt::ImhMultiLine);
        default: return QAbstractScrollArea::inputMethodQuery(query);
    }
}

// ---- Mouse and menu ----

void MemoView::mousePressEvent(QMouseEvent* event) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (event->button() == Qt::MiddleButton && clipboard->supportsSelection()) {
        // The X selection goes where the middle button is pressed.
        bool at_row_end = false;
        setCaretPosition(PositionAtPoint(event->position().toPoint(), at_row_end));
        insertText(clipboard->text(QClipboard::Selection));
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    bool at_row_end = false;
    const int position = PositionAtPoint(event->position().toPoint(), at_row_end);
    setCaretPosition(position, event->modifiers() & Qt::ShiftModifier);
    caret_at_row_end_ = at_row_end;
}

void MemoView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    drag_point_ = event->position().toPoint();
    ExtendSelectionToDragPoint();
    // Held still above or below the box, the selection goes on growing as the rows scroll by.
    if (drag_point_.y() < 0 || drag_point_.y() >= viewport()->height()) autoscroll_.start(kAutoScrollMs, this);
    else autoscroll_.stop();
}

void MemoView::ExtendSelectionToDragPoint() {
    bool at_row_end = false;
    const int position = PositionAtPoint(drag_point_, at_row_end);
    setCaretPosition(position, true);
    caret_at_row_end_ = at_row_end;
}

void MemoView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    bool at_row_end = false;
    const int position = PositionAtPoint(event->position().toPoint(), at_row_end);
    const QString& text = text_.text();
    int from = position, to = position;
    while (from > 0 && IsWordChar(text[from - 1])) --from;
    while (to < text_.size() && IsWordChar(text[to])) ++to;
    setCaretPosition(from);
    setCaretPosition(to, true);
}

void MemoView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    autoscroll_.stop();
    OfferSelection();
}

void MemoView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void MemoView::dragMoveEvent(QDragMoveEvent* event) {
    if (!event->mimeData()->hasText()) return event->ignore();
    // Only a mark of where the text would go: a drag that passes over the box and goes on
    // elsewhere leaves its caret and selection as they were.
    bool at_row_end = false;
    const int position = PositionAtPoint(event->position().toPoint(), at_row_end);
    if (position != drop_mark_) {
        drop_mark_ = position;
        viewport()->update();
    }
    event->acceptProposedAction();
}

void MemoView::dragLeaveEvent(QDragLeaveEvent*) {
    drop_mark_ = -1;
    viewport()->update();
}

void MemoView::dropEvent(QDropEvent* event) {
    drop_mark_ = -1;
    viewport()->update();
    if (!event->mimeData()->hasText()) return event->ignore();
    bool at_row_end = false;
    setCaretPosition(PositionAtPoint(event->position().toPoint(), at_row_end));
    insertText(event->mimeData()->text());
    event->acceptProposedAction();
}

QMenu* MemoView::createStandardContextMenu() {
    auto* menu = new QMenu(this);
    const bool selected = caret_ != anchor_;
    auto add = [&](const char* text, QKeySequence::StandardKey key, bool enabled, void (MemoView::*slot)()) {
        QAction* action = menu->addAction(WithShortcut(text, key));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
    };
    add("&Undo", QKeySequence::Undo, done_ > 0, &MemoView::undo);
    add("&Redo", QKeySequence::Redo, done_ < steps_.size(), &MemoView::redo);
    menu->addSeparator();
    add("Cu&t", QKeySequence::Cut, selected, &MemoView::cut);
    QAction* copy_action = menu->addAction(WithShortcut("&Copy", QKeySequence::Copy));
    copy_action->setEnabled(selected);
    connect(copy_action, &QAction::triggered, this, [this] { copy(); });
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    add("&Paste", QKeySequence::Paste, data && data->hasText(), &MemoView::paste);
    add("Delete", QKeySequence::UnknownKey, selected, &MemoView::DeleteSelection);
    menu->addSeparator();
    add("Select All", QKeySequence::SelectAll, text_.size() > 0, &MemoView::selectAll);
    return menu;
}

void MemoView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// ---- Focus, caret blink, painting ----

void MemoView::RestartBlink() {
    blink_on_ = true;
    const int period = QApplication::cursorFlashTime() / 2;
    if (hasFocus() && period > 0) blink_.start(period, this);
    else blink_.stop();
}

void MemoView::focusInEvent(QFocusEvent* event) {
    RestartBlink();
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

void MemoView::focusOutEvent(QFocusEvent* event) {
    blink_.stop();
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

void MemoView::timerEvent(QTimerEvent* event) {
    if (event->timerId() == index_.timerId()) {
        // About a millisecond's worth of text a slice.
        if (!text_.IndexSome(1 << 19)) index_.stop();
        UpdateScrollBar();
        return;
    }
    if (event->timerId() == autoscroll_.timerId()) {
        ExtendSelectionToDragPoint();
        return;
    }
    if (event->timerId() != blink_.timerId()) return QAbstractScrollArea::timerEvent(event);
    blink_on_ = !blink_on_;
    viewport()->update(caretRect(caret_).adjusted(-1, 0, 1, 0));
}

void MemoView::scrollContentsBy(int, int) { viewport()->update(); }

void MemoView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateColumns();
    UpdateScrollBar();
}

void MemoView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateColumns();
        UpdateScrollBar();
        viewport()->update();
    }
}

MemoView::Composition MemoView::Compose() const {
    Composition composition;
    if (preedit_.isEmpty()) return composition;
    // From the row before the caret's, which may take a word back or give one away, to the
    // end of the caret's line: no more of a long line than a view could show.
    const QString& text = text_.text();
    composition.row = std::max(0, CaretRow() - 1);
    composition.start = text_.RowStart(composition.row);
    int end = static_cast<int>(text.indexOf(u'\n', caret_));
    if (end < 0) end = text_.size();
    end = std::min(end, caret_ + (1 << 16));
    composition.at = caret_ - composition.start;
    composition.length = static_cast<int>(preedit_.size());
    composition.text.Reset(text.mid(composition.start, caret_ - composition.start) + preedit_ + text.mid(caret_, end - caret_),
                           text_.columns());
    if (end < text_.size() && text[end] == u'\n') composition.after = text_.RowOf(end + 1);
    else if (end < text_.size()) composition.after = -1;  // the view ends within the composed line
    else composition.after = text_.RowCount();
    return composition;
}

void MemoView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QPalette& colours = palette();
    const QFontMetricsF metrics(font());
    const double step = advance();
    const int height = lineHeight();
    const int from = std::min(caret_, anchor_), to = std::max(caret_, anchor_);
    const int first = firstVisibleRow();
    text_.RowStart(first + VisibleRows());  // indexed as far as the view shows
    const int caret_row = CaretRow();
    QFont underlined = font();
    underlined.setUnderline(true);
    painter.setFont(font());
    bool underlining = false;

    // One row of `source` from `start`; `position` gives a character's place in the text, or
    // -1 for the input method's text still being composed.
    auto paint_row = [&](const MemoText& source, int start, int top, auto position) {
        const QString& chars = source.text();
        const int end = source.RowEnd(start);
        const double baseline = top + metrics.ascent();
        int column = 0;
        for (int at = start; at < end; ++at) {
            const int width = source.WidthAt(at, column);
            const double x = kMargin + column * step;
            if (x > viewport()->width()) break;  // blanks hanging past the row's end
            const int place = position(at);
            const bool selected = place >= from && place < to;
            if (selected) painter.fillRect(QRectF(x, top, std::max(1, width) * step, height), colours.brush(QPalette::Highlight));
            const QChar c = chars[at];
            if (c != u' ' && c != u'\t' && width > 0) {
                if ((place < 0) != underlining) {
                    underlining = place < 0;
                    painter.setFont(underlining ? underlined : font());
                }
                painter.setPen(colours.color(selected ? QPalette::HighlightedText : QPalette::Text));
                const int units = c.isHighSurrogate() && at + 1 < end ? 2 : 1;
                painter.drawText(QPointF(x, baseline), chars.mid(at, units));
            }
            column += width;
        }
        // A selected line break shows as one selected cell after the row.
        if (end < source.size() && chars[end] == u'\n' && position(end) >= from && position(end) < to)
            painter.fillRect(QRectF(kMargin + column * step, top, step / 2, height), colours.brush(QPalette::Highlight));
    };

    // The rows shown: the text's own, except that the composed text of an input method
    // stands in for the rows it reflows.
    const Composition composition = Compose();
    const auto composed = [&](int at) {
        if (at < composition.at) return composition.start + at;
        if (at < composition.at + composition.length) return -1;
        return composition.start + at - composition.length;
    };
    const auto own = [](int at) { return at; };
    for (int i = 0; i <= VisibleRows(); ++i) {
        const int top = kMargin + i * height;
        int row = first + i;
        if (composition.row >= 0 && row >= composition.row) {
            const int k = row - composition.row;
            const int start = composition.text.RowStart(k);
            if (k < composition.text.KnownRows()) {
                paint_row(composition.text, start, top, composed);
                continue;
            }
            if (composition.after < 0) break;
            row = composition.after + k - composition.text.KnownRows();
        }
        if (row >= text_.KnownRows()) break;
        paint_row(text_, text_.RowStart(row), top, own);
        if (drop_mark_ >= 0 && text_.RowOf(drop_mark_) == row)
            painter.fillRect(caretRect(drop_mark_), colours.brush(QPalette::Text));
        if (row == caret_row && hasFocus() && blink_on_ && composition.row < 0)
            painter.fillRect(caretRect(caret_), colours.brush(QPalette::Text));
    }
}

}  // namespace platform::qt
