#include "platform/qt/memo_accessible.h"

#include <QLabel>
#include <QScrollBar>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

#include "platform/qt/memo_view.h"

namespace platform::qt {
namespace {

// The stretch between line breaks that holds `offset`, and where it starts.
std::pair<int, int> LineAround(const QString& text, int offset) {
    const int n = static_cast<int>(text.size());
    const int from = offset > 0 ? static_cast<int>(text.lastIndexOf(u'\n', offset - 1)) + 1 : 0;
    int to = offset < n ? static_cast<int>(text.indexOf(u'\n', offset)) : n;
    if (to < 0) to = n;
    return {from, to};
}

// The label that names a box is the one standing just above it, or just left of it on its
// row, as a reader of the window takes it; none further than two of its own heights away.
const QLabel* LabelOf(const QWidget* box) {
    const QWidget* parent = box->parentWidget();
    if (!parent) return nullptr;
    const QRect at = box->geometry();
    const QLabel* best = nullptr;
    int best_gap = 0;
    for (const QLabel* label : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        const QRect place = label->geometry();
        const int reach = 2 * place.height();
        int gap = -1;
        if (place.bottom() < at.top() && place.right() >= at.left() && place.left() <= at.right())
            gap = at.top() - place.bottom();
        else if (place.right() < at.left() && place.bottom() >= at.top() && place.top() <= at.top() + reach)
            gap = at.left() - place.right();
        if (gap < 0 || gap > reach || (best && gap >= best_gap)) continue;
        best = label;
        best_gap = gap;
    }
    return best;
}

}  // namespace

MemoAccessible::MemoAccessible(MemoView* memo) : QAccessibleWidget(memo, QAccessible::EditableText) {}

QAccessibleInterface* MemoAccessible::Create(const QString& class_name, QObject* object) {
    if (class_name != QLatin1String(MemoView::staticMetaObject.className())) return nullptr;
    auto* memo = qobject_cast<MemoView*>(object);
    return memo ? new MemoAccessible(memo) : nullptr;
}

MemoView* MemoAccessible::memo() const { return static_cast<MemoView*>(widget()); }

void* MemoAccessible::interface_cast(QAccessible::InterfaceType type) {
    switch (type) {
        case QAccessible::TextInterface: return static_cast<QAccessibleTextInterface*>(this);
        case QAccessible::EditableTextInterface: return static_cast<QAccessibleEditableTextInterface*>(this);
        case QAccessible::ValueInterface: return static_cast<QAccessibleValueInterface*>(this);
        default: return QAccessibleWidget::interface_cast(type);
    }
}

QString MemoAccessible::text(QAccessible::Text kind) const {
    switch (kind) {
        case QAccessible::Name: {
            if (!memo()->accessibleName().isEmpty()) return memo()->accessibleName();
            if (const QLabel* label = LabelOf(memo())) return QString(label->text()).remove(u'&');
            return memo()->accessibleDescription();
        }
        case QAccessible::Value: return memo()->toPlainText();
        default: return QAccessibleWidget::text(kind);
    }
}

QAccessible::State MemoAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.editable = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

// ---- Text ----

void MemoAccessible::selection(int index, int* start, int* end) const {
    *start = *end = 0;
    if (index != 0 || selectionCount() == 0) return;
    *start = std::min(memo()->caretPosition(), memo()->anchorPosition());
    *end = std::max(memo()->caretPosition(), memo()->anchorPosition());
}

int MemoAccessible::selectionCount() const { return memo()->caretPosition() != memo()->anchorPosition() ? 1 : 0; }

void MemoAccessible::addSelection(int start, int end) { setSelection(0, start, end); }

void MemoAccessible::removeSelection(int index) {
    if (index == 0) memo()->setCaretPosition(memo()->caretPosition());
}

void MemoAccessible::setSelection(int index, int start, int end) {
    if (index != 0) return;
    memo()->setCaretPosition(start);
    memo()->setCaretPosition(end, true);
}

int MemoAccessible::cursorPosition() const { return memo()->caretPosition(); }
void MemoAccessible::setCursorPosition(int position) { memo()->setCaretPosition(position); }

QString MemoAccessible::text(int start, int end) const {
    const int n = characterCount();
    if (end < 0 || end > n) end = n;  // -1 is "to the end"
    start = std::clamp(start, 0, end);
    return memo()->toPlainText().mid(start, end - start);
}

int MemoAccessible::characterCount() const { return memo()->text().size(); }

std::pair<int, int> MemoAccessible::Piece(int offset, QAccessible::TextBoundaryType boundary) const {
    const MemoText& text = memo()->text();
    const QString& all = text.text();
    const int n = text.size();
    offset = std::clamp(offset, 0, n);
    switch (boundary) {
        case QAccessible::NoBoundary: return {0, n};
        case QAccessible::LineBoundary: {
            // A line is a row on screen, with the line break that ends it.
            const int start = text.RowStart(text.RowOf(offset));
            return {start, text.NextRowStart(start)};
        }
        case QAccessible::ParagraphBoundary: {
            auto [from, to] = LineAround(all, offset);
            return {from, std::min(n, to + 1)};
        }
        case QAccessible::CharBoundary: {
            if (offset >= n) return {n, n};
            const bool pair = all[offset].isHighSurrogate() && offset + 1 < n && all[offset + 1].isLowSurrogate();
            return {offset, offset + (pair ? 2 : 1)};
        }
        case QAccessible::WordBoundary:
        case QAccessible::SentenceBoundary: {
            // Found within the line that holds the offset: no text, however long, is scanned whole.
            auto [from, to] = LineAround(all, offset);
            if (offset >= to) return {offset, std::min(n, offset + 1)};  // the line break itself
            const QString line = all.mid(from, to - from);
            QTextBoundaryFinder finder(boundary == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                                             : QTextBoundaryFinder::Sentence,
                                       line);
            finder.setPosition(offset - from);
            const int start = finder.isAtBoundary() ? offset - from : static_cast<int>(finder.toPreviousBoundary());
            finder.setPosition(offset - from);
            int end = static_cast<int>(finder.toNextBoundary());
            if (end < 0) end = static_cast<int>(line.size());
            return {from + std::max(0, start), from + end};
        }
    }
    return {offset, offset};
}

QString MemoAccessible::Cut(std::pair<int, int> piece, int* start, int* end) const {
    *start = piece.first;
    *end = piece.second;
    return memo()->toPlainText().mid(piece.first, piece.second - piece.first);
}

QString MemoAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const {
    return Cut(Piece(offset, boundary), start, end);
}

QString MemoAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const {
    const std::pair<int, int> at = Piece(offset, boundary);
    if (at.first <= 0) return Cut({0, 0}, start, end);
    return Cut(Piece(at.first - 1, boundary), start, end);
}

QString MemoAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const {
    const int n = characterCount();
    const std::pair<int, int> at = Piece(offset, boundary);
    if (at.second >= n) return Cut({n, n}, start, end);
    return Cut(Piece(at.second, boundary), start, end);
}

QRect MemoAccessible::characterRect(int offset) const {
    if (offset < 0 || offset >= characterCount()) return {};
    QRect cell = memo()->caretRect(offset);
    const int width = memo()->text().WidthAt(offset, memo()->text().ColumnOf(memo()->text().RowStart(memo()->text().RowOf(offset)), offset));
    cell.setWidth(std::max(1, static_cast<int>(std::lround(width * memo()->advance()))));
    return QRect(memo()->viewport()->mapToGlobal(cell.topLeft()), cell.size());
}

int MemoAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint local = memo()->viewport()->mapFromGlobal(point);
    if (!memo()->viewport()->rect().contains(local)) return -1;
    return memo()->positionAt(local);
}

void MemoAccessible::scrollToSubstring(int start, int) {
    const int row = memo()->text().RowOf(start);
    QScrollBar* bar = memo()->verticalScrollBar();
    if (row < bar->value() || row >= bar->value() + bar->pageStep()) bar->setValue(row);
}

QString MemoAccessible::attributes(int offset, int* start, int* end) const {
    // One face and colour throughout: no attributes that change within the text.
    *start = 0;
    *end = characterCount();
    (void)offset;
    return {};
}

// ---- Editable text: through the memo's own entry, as typing and pasting go ----

void MemoAccessible::deleteText(int start, int end) { replaceText(start, end, QString()); }
void MemoAccessible::insertText(int offset, const QString& text) { replaceText(offset, offset, text); }

void MemoAccessible::replaceText(int start, int end, const QString& text) {
    const int n = characterCount();
    start = std::clamp(start, 0, n);
    end = std::clamp(end, start, n);
    memo()->setCaretPosition(start);
    memo()->setCaretPosition(end, true);
    memo()->insertText(text);
}

// ---- Value ----

QVariant MemoAccessible::currentValue() const { return memo()->toPlainText(); }

void MemoAccessible::setCurrentValue(const QVariant& value) {
    // As one change that the operator can undo, not as a new text that forgets the history.
    replaceText(0, characterCount(), value.toString());
}

}  // namespace platform::qt
