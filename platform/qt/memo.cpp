#include "platform/qt/memo.h"

#include <array>

#include "platform/cp1251.h"
#include "platform/qt/qt_backend.h"
#include "platform/sysutils.h"

namespace platform::qt {

QtMemo::QtMemo(QWidget* parent, const Bounds& bounds) : ControlOf(new MemoView(parent)) {
    widget_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Place(widget_, bounds);
}

int QtMemo::LineCount() {
    const MemoText& text = widget_->text();
    // An empty last row after the final line break is no line of its own.
    const bool open_row = text.size() == 0 || text.text().back() == u'\n';
    return text.RowCount() - (open_row ? 1 : 0);
}

std::string QtMemo::Line(int index) {
    if (index < 0 || index >= LineCount()) return {};
    const MemoText& text = widget_->text();
    const int start = text.RowStart(index);
    return FromQt(text.text().mid(start, text.RowEnd(start) - start));
}

std::string QtMemo::Text() const {
    const QString& text = widget_->text().text();
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()) + static_cast<std::size_t>(text.count(u'\n')));
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'\n') {
            bytes += "\r\n";
        } else if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            bytes += static_cast<char>(cp1251::FromUnicode(QChar::surrogateToUcs4(c, text[i + 1])));
            ++i;
        } else {
            bytes += static_cast<char>(cp1251::FromUnicode(c.unicode()));
        }
    }
    return bytes;
}

void QtMemo::SetText(const std::string& text) {
    if (text.size() > kMemoCapacity) throw Exception("Text exceeds memo capacity");
    // Decoded and given the memo's breaks in one pass: a text of the capacity is copied
    // once, whatever its shape.
    static const auto kTable = [] {
        std::array<char16_t, 256> table{};
        for (int byte = 0; byte < 256; ++byte) table[static_cast<std::size_t>(byte)] = cp1251::ToUnicode(static_cast<unsigned char>(byte));
        return table;
    }();
    QString plain(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
    QChar* out = plain.data();
    qsizetype length = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r') {
            out[length++] = u'\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out[length++] = kTable[byte];
        }
    }
    plain.truncate(length);
    widget_->setTextWithPlainBreaks(std::move(plain));
}

void QtMemo::SetHint(const std::string& hint) {
    hint_ = hint;
    // Never shown, but read out where the box has no label to be named by.
    widget_->setAccessibleDescription(ToQt(hint));
}

void QtMemo::SetFont(const FontSpec& font) { widget_->setFont(StandInFont(font)); }

void QtMemo::SetVerticalScrollBar(bool on) {
    // Always there, so that the width of a row never depends on the text's length.
    widget_->setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void QtMemo::SetWordWrap(bool on) { widget_->setWordWrap(on); }
void QtMemo::SetWantReturns(bool on) { widget_->setWantReturns(on); }
void QtMemo::SetWantTabs(bool on) { widget_->setWantTabs(on); }

}  // namespace platform::qt
