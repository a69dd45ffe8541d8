#include "platform/qt/memo.h"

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
    QString text = widget_->toPlainText();
    text.replace(QChar(u'\n'), QStringLiteral("\r\n"));
    return FromQt(text);
}

void QtMemo::SetText(const std::string& text) {
    if (text.size() > kMemoCapacity) throw Exception("Text exceeds memo capacity");
    widget_->setPlainText(ToQt(text));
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
