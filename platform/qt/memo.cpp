#include "platform/qt/memo.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>

#include "platform/qt/qt_backend.h"
#include "platform/sysutils.h"

namespace platform::qt {

// Keeps the text a plain list of lines: Enter with any modifier starts a new line, and
// pasted or dropped text has its line breaks made paragraph breaks.
class MemoEdit : public QPlainTextEdit {
public:
    explicit MemoEdit(QWidget* parent) : QPlainTextEdit(parent) {}
    bool want_returns = true;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (!want_returns) {
                event->ignore();
                return;
            }
            if (!(event->modifiers() & Qt::ControlModifier)) {
                textCursor().insertBlock();
                ensureCursorVisible();
                return;
            }
        }
        QPlainTextEdit::keyPressEvent(event);
    }

    void insertFromMimeData(const QMimeData* source) override {
        if (!source->hasText()) return;
        QString text = source->text();
        text.replace("\r\n", "\n");
        text.replace(QChar('\r'), QChar('\n'));
        text.replace(QChar::LineSeparator, QChar('\n'));
        text.replace(QChar::ParagraphSeparator, QChar('\n'));
        insertPlainText(text);
    }
};

QtMemo::QtMemo(QWidget* parent, const Bounds& bounds) : ControlOf(new MemoEdit(parent)) {
    edit_ = static_cast<MemoEdit*>(widget_);
    widget_->setFocusPolicy(Qt::StrongFocus);
    widget_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Place(widget_, bounds);
}

// A block that surely fits one row needs no layout to be counted: in a fixed-pitch face,
// fewer characters than a row holds, each with the face's own advance, make one row
// whichever way the text engine breaks lines. Only longer or unusual blocks are laid
// out, so a large text of receipt lines is counted at once.
bool QtMemo::FitsOnOneRow(const QTextBlock& block) {
    if (widget_->lineWrapMode() == QPlainTextEdit::NoWrap) return true;
    const QString text = block.text();
    if (text.size() > safe_row_chars_) return false;
    for (QChar c : text) {
        const char16_t code = c.unicode();
        if (code < 0x20 || (code >= 0x7F && code < 0xA0) || c.isSurrogate()) return false;
        std::uint8_t& known = plain_advance_[code];
        if (known == 0) {
            QFontMetricsF metrics(widget_->font());
            known = metrics.inFont(c) && metrics.horizontalAdvance(c) == metrics.horizontalAdvance(u'x') ? 1 : 2;
        }
        if (known != 1) return false;
    }
    return true;
}

void QtMemo::UpdateRows() {
    QTextDocument* document = widget_->document();
    // The widget wraps at its viewport's width.
    const qreal width = widget_->viewport()->width();
    if (rows_revision_ == document->revision() && rows_width_ == width) return;
    if (rows_width_ != width) {
        // One character less than the room, for the cursor's width and any rounding.
        const qreal advance = QFontMetricsF(widget_->font()).horizontalAdvance(u'x');
        const qreal room = width - 2 * document->documentMargin() - advance;
        safe_row_chars_ = advance > 0 && room > 0 ? static_cast<int>(room / advance) : 0;
        plain_advance_.assign(0x10000, 0);
    }
    rows_before_block_.assign(static_cast<std::size_t>(document->blockCount()), 0);
    int rows = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        rows_before_block_[static_cast<std::size_t>(block.blockNumber())] = rows;
        if (FitsOnOneRow(block)) {
            rows += 1;
            continue;
        }
        // Asking for the block's extent lays it out at the widget's wrap width.
        document->documentLayout()->blockBoundingRect(block);
        rows += std::max(1, block.layout()->lineCount());
    }
    // An empty last row after the final line break is no line of its own.
    QTextBlock last = document->lastBlock();
    if (last.length() <= 1) rows -= 1;
    rows_total_ = std::max(0, rows);
    rows_revision_ = document->revision();
    rows_width_ = width;
}

int QtMemo::LineCount() {
    UpdateRows();
    return rows_total_;
}

std::string QtMemo::Line(int index) {
    UpdateRows();
    if (index < 0 || index >= rows_total_) return {};
    auto after = std::upper_bound(rows_before_block_.begin(), rows_before_block_.end(), index);
    int block_number = static_cast<int>(after - rows_before_block_.begin()) - 1;
    QTextBlock block = widget_->document()->findBlockByNumber(block_number);
    QTextLayout* layout = block.layout();
    int row = index - rows_before_block_[static_cast<std::size_t>(block_number)];
    if (layout->lineCount() == 0) {
        if (FitsOnOneRow(block)) return FromQt(block.text());
        widget_->document()->documentLayout()->blockBoundingRect(block);
    }
    if (row >= layout->lineCount()) return {};
    QTextLine line = layout->lineAt(row);
    return FromQt(block.text().mid(line.textStart(), line.textLength()));
}

std::string QtMemo::Text() const {
    std::string text;
    QTextDocument* document = widget_->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block != document->begin()) text += "\r\n";
        text += FromQt(block.text());
    }
    return text;
}

void QtMemo::SetText(const std::string& text) {
    if (text.size() > kMemoCapacity) throw Exception("Text exceeds memo capacity");
    QString plain = ToQt(text);
    plain.replace("\r\n", "\n");
    plain.replace(QChar('\r'), QChar('\n'));
    widget_->setUpdatesEnabled(false);
    widget_->setPlainText(plain);
    widget_->setUpdatesEnabled(true);
}

void QtMemo::SetFont(const FontSpec& font) { widget_->setFont(StandInFont(font)); }

void QtMemo::SetVerticalScrollBar(bool on) {
    // Always there, so that the width of a row never depends on the text's length.
    widget_->setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void QtMemo::SetWordWrap(bool on) {
    widget_->setLineWrapMode(on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    // A word longer than a row is broken where the row ends, as a Windows edit does.
    widget_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void QtMemo::SetWantReturns(bool on) { edit_->want_returns = on; }
void QtMemo::SetWantTabs(bool on) { widget_->setTabChangesFocus(!on); }

}  // namespace platform::qt
