// The memo's text and its display rows. The face is fixed-pitch and a row holds a fixed
// number of columns, so the rows follow from the characters alone: a row breaks before
// the last word that does not fit, blanks hang past the row's end, and a word longer
// than a row is broken where the row ends. Only every 64th row's start is kept, so the
// index costs the same small share of memory whatever the text's shape, and any row is
// found again by wrapping at most 63 rows from the nearest kept start. A new text is
// indexed as far as it is asked for: what a view shows first costs only its rows, and the
// rest is indexed in slices (IndexSome) or when a question needs it.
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
    int RowCount() const;
    // The rows indexed so far (all of them once Indexed()), without indexing more.
    int KnownRows() const { return rows_; }
    bool Indexed() const { return next_start_ < 0; }
    // Indexes about `characters` more of the text; false once all of it is.
    bool IndexSome(int characters) const;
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
    // Indexes rows until `row` is and the row showing `position` is, or to the end.
    void IndexUntil(int row, int position, long long budget = -1) const;
    void Rewrap(int from_checkpoint, int changed_end, int delta);
    // Where the next row starts, after a row that ends at `end`.
    int StartAfter(int end) const { return end < size() && text_[end] == u'\n' ? end + 1 : end; }

    QString text_;
    int columns_ = 1;
    // The index, made as far as asked: rows_ rows so far, next_start_ the start of the
    // next row (-1 once the whole text is indexed).
    mutable int rows_ = 0;
    mutable int next_start_ = 0;
    mutable std::vector<int> checkpoints_;  // the start of rows 0, 64, 128...
    mutable std::pair<int, int> last_row_{-1, 0};  // a job reads rows in order
};

}  // namespace platform::qt
