#pragma once

#include <QPlainTextEdit>

#include <cstdint>
#include <vector>

class QTextBlock;

#include "platform/forms.h"
#include "platform/qt/controls.h"

namespace platform::qt {

// The largest text the memo takes, in bytes with CR LF line breaks.
inline constexpr std::size_t kMemoCapacity = 16 * 1024 * 1024;

class MemoEdit;

class QtMemo : public ControlOf<Memo, QPlainTextEdit> {
public:
    QtMemo(QWidget* parent, const Bounds& bounds);
    int LineCount() override;
    std::string Line(int index) override;
    std::string Text() const override;
    void SetText(const std::string& text) override;
    void SetFont(const FontSpec& font) override;
    void SetVerticalScrollBar(bool on) override;
    void SetWordWrap(bool on) override;
    void SetWantReturns(bool on) override;
    void SetWantTabs(bool on) override;
    void SetHint(const std::string& hint) override { hint_ = hint; }
    std::string Hint() const override { return hint_; }

private:
    // Rows before each block, laid out as shown; rebuilt when the text or width changed.
    void UpdateRows();
    bool FitsOnOneRow(const QTextBlock& block);

    MemoEdit* edit_;
    std::string hint_;
    std::vector<int> rows_before_block_;
    int rows_total_ = 0;
    int rows_revision_ = -1;
    qreal rows_width_ = -1;
    int safe_row_chars_ = 0;
    std::vector<std::uint8_t> plain_advance_;  // per UTF-16 unit: 0 unknown, 1 plain, 2 not
};

}  // namespace platform::qt
