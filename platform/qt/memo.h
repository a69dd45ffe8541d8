#pragma once

#include <cstddef>
#include <string>

#include "platform/files.h"
#include "platform/forms.h"
#include "platform/qt/controls.h"
#include "platform/qt/memo_view.h"

namespace platform::qt {

// The largest text the memo takes: what a load reads at most.
using ::platform::kMemoCapacity;

class QtMemo : public ControlOf<Memo, MemoView> {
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
    void SetHint(const std::string& hint) override;
    std::string Hint() const override { return hint_; }

private:
    std::string hint_;
};

}  // namespace platform::qt
