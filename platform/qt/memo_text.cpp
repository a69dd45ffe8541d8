#include "platform/qt/memo_text.h"

#include <algorithm>
#include <limits>

namespace platform::qt {
namespace {

constexpr int kStride = 64;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The second half of a character outside the basic plane takes no column of its own.
bool IsSecondHalf(const QChar* data, int at, int start) {
    return at > start && data[at].isLowSurrogate() && data[at - 1].isHighSurrogate();
}

}  // namespace

void MemoText::Reset(QString text, int columns) {
    text_ = std::move(text);
    columns_ = std::max(1, columns);
    checkpoints_.clear();
    rows_ = 0;
    next_start_ = 0;
    last_row_ = {-1, 0};
}

void MemoText::SetColumns(int columns) {
    columns = std::max(1, columns);
    if (columns == columns_) return;
    Reset(std::move(text_), columns);
}

void MemoText::IndexUntil(int row, int position, long long budget) const {
    const int n = size();
    while (next_start_ >= 0 && (rows_ <= row || next_start_ <= position) && budget != 0) {
        const int start = next_start_;
        if (rows_ % kStride == 0) checkpoints_.push_back(start);
        ++rows_;
        const int end = RowEnd(start);
        if (budget > 0) budget = std::max(0LL, budget - (end - start + 1));
        next_start_ = end >= n ? -1 : StartAfter(end);
    }
}

bool MemoText::IndexSome(int characters) const {
    IndexUntil(std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), std::max(1, characters));
    return !Indexed();
}

int MemoText::RowCount() const {
    IndexUntil(std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    return rows_;
}

int MemoText::RowEnd(int start) const {
    const QChar* data = text_.constData();
    const int n = size();
    int column = 0;
    int word_start = -1;
    bool ink = false;  // blanks that open a line are no place to break it
    for (int i = start; i < n; ++i) {
        const char16_t c = data[i].unicode();
        if (c == u'\n') return i;
        if (IsBlank(c)) {
            column += c == u'\t' ? kTabColumns - column % kTabColumns : 1;
            continue;
        }
        if (IsSecondHalf(data, i, start)) continue;
        if (ink && IsBlank(data[i - 1].unicode())) word_start = i;
        ink = true;
        if (column + 1 > columns_) {
            if (word_start > start) return word_start;
            if (i > start) return i;
        }
        ++column;
    }
    return n;
}

int MemoText::NextRowStart(int start) const {
    return StartAfter(RowEnd(start));
}

void MemoText::Rewrap(int from_checkpoint, int changed_end, int delta) {
    // The whole old index is there (Replace made it so). Rows from the kept start `from_checkpoint` on; once a kept start past the change
    // falls where the old one did (shifted by the change), the rest is as it was.
    std::vector<int> old_tail(checkpoints_.begin() + std::min<std::size_t>(checkpoints_.size(), from_checkpoint),
                              checkpoints_.end());
    const int old_rows = rows_;
    checkpoints_.resize(static_cast<std::size_t>(from_checkpoint));
    const int n = size();
    int start = from_checkpoint == 0 ? 0 : old_tail.front();
    int row = from_checkpoint * kStride;
    for (;;) {
        if (row % kStride == 0) {
            const std::size_t kept = static_cast<std::size_t>(row / kStride - from_checkpoint);
            if (kept > 0 && kept < old_tail.size() && start >= changed_end && old_tail[kept] + delta == start) {
                for (std::size_t i = kept; i < old_tail.size(); ++i) checkpoints_.push_back(old_tail[i] + delta);
                rows_ = old_rows;
                last_row_ = {-1, 0};
                return;
            }
            checkpoints_.push_back(start);
        }
        ++row;
        const int end = RowEnd(start);
        if (end >= n) break;
        start = StartAfter(end);
    }
    rows_ = row;
    next_start_ = -1;
    last_row_ = {-1, 0};
}

void MemoText::Replace(int at, int count, const QString& inserted) {
    at = std::clamp(at, 0, size());
    count = std::clamp(count, 0, size() - at);
    // The row before the change may take a word back or give one away; earlier rows
    // end before the change and never look at it.
    RowCount();
    const int first = std::max(0, RowOf(at) - 1);
    text_.replace(at, count, inserted);
    const int delta = static_cast<int>(inserted.size()) - count;
    Rewrap(first / kStride, at + static_cast<int>(inserted.size()), delta);
}

int MemoText::RowStart(int row) const {
    IndexUntil(std::max(0, row), -1);
    row = std::clamp(row, 0, rows_ - 1);
    int at = row / kStride * kStride;
    int start = checkpoints_[static_cast<std::size_t>(row / kStride)];
    if (last_row_.first >= at && last_row_.first <= row) {
        at = last_row_.first;
        start = last_row_.second;
    }
    for (; at < row; ++at) start = NextRowStart(start);
    last_row_ = {row, start};
    return start;
}

int MemoText::RowOf(int position) const {
    position = std::clamp(position, 0, size());
    IndexUntil(0, position);
    const auto after = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), position);
    const int kept = static_cast<int>(after - checkpoints_.begin()) - 1;
    int row = kept * kStride;
    int start = checkpoints_[static_cast<std::size_t>(kept)];
    for (;;) {
        const int end = RowEnd(start);
        if (end >= size()) return row;
        const int next = StartAfter(end);
        if (next > position) return row;
        start = next;
        ++row;
    }
}

int MemoText::WidthAt(int position, int column) const {
    const QChar* data = text_.constData();
    const char16_t c = data[position].unicode();
    if (c == u'\t') return kTabColumns - column % kTabColumns;
    if (IsSecondHalf(data, position, 0)) return 0;
    return 1;
}

int MemoText::ColumnOf(int row_start, int position) const {
    int column = 0;
    for (int i = row_start; i < position && i < size(); ++i) column += WidthAt(i, column);
    return column;
}

int MemoText::PositionAt(int row_start, double column) const {
    const int end = RowEnd(row_start);
    int at = 0;
    for (int i = row_start; i < end; ++i) {
        const int width = WidthAt(i, at);
        if (width > 0 && at + width / 2.0 > column) return i;
        at += width;
    }
    return end;
}

}  // namespace platform::qt
