// The memo's text and its display rows. The face is fixed-pitch and a row holds a fixed
// number of columns, so the rows follow from the characters alone: a row breaks before
// the last word that does not fit, blanks hang past the row's end, and a word longer
// than a row is broken where the row ends. Only every 64th row's start is kept, so the
// index costs the same small share of memory whatever the text's shape, and any row is
// found again by wrapping at most 63 rows from the nearest kept start.
#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace platform::qt {

class MemoText {
public:
    static constexpr int kTabColumns = 8;

    // Line breaks are '\n' here; the caller has made them so.
    void Reset(QString text, int columns);
    void SetColumns(int columns);
    // Replaces `count` code units at `at` by `inserted` and re-wraps only what changed.
    void Replace(int at, int count, const QString& inserted);

    const QString& text() const { return text_; }
    int size() const { return static_cast<int>(text_.size()); }
    int columns() const { return columns_; }

    // Display rows, counting the empty row after a final line break; at least one.
    int RowCount() const { return rows_; }
    int RowStart(int row) const;
    // Where the row starting at `start` ends (before its line break, if any), and where
    // the next row starts (`size()` after the last row).
    int RowEnd(int start) const;
    int NextRowStart(int start) const;
    // The row showing `position`; a position where a row was broken belongs to the row
    // it begins.
    int RowOf(int position) const;
    // Columns from `row_start` to `position` in the same row, tabs expanded.
    int ColumnOf(int row_start, int position) const;
    // The position in the row nearest to `column`.
    int PositionAt(int row_start, double column) const;
    // The width of the character at `position`, drawn at `column`.
    int WidthAt(int position, int column) const;

private:
    void Rewrap(int from_checkpoint, int changed_end, int delta);

    QString text_;
    int columns_ = 1;
    int rows_ = 1;
    std::vector<int> checkpoints_;  // the start of rows 0, 64, 128...
    mutable std::pair<int, int> last_row_{-1, 0};  // a job reads rows in order
};

}  // namespace platform::qt
