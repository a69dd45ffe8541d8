// What a screen reader is told of the memo: an editable, multi-line text whose rows are its
// lines, with its caret and selection, that can be read and changed in parts or whole.
#pragma once

#include <QAccessibleWidget>

#include <utility>

namespace platform::qt {

class MemoView;

class MemoAccessible : public QAccessibleWidget,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface,
                       public QAccessibleValueInterface {
public:
    explicit MemoAccessible(MemoView* memo);

    // Qt asks this for every object it needs an interface of.
    static QAccessibleInterface* Create(const QString& class_name, QObject* object);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;

    // Text
    void selection(int index, int* start, int* end) const override;
    int selectionCount() const override;
    void addSelection(int start, int end) override;
    void removeSelection(int index) override;
    void setSelection(int index, int start, int end) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int start, int end) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int start, int end) override;
    QString attributes(int offset, int* start, int* end) const override;

    // Editable text
    void deleteText(int start, int end) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int start, int end, const QString& text) override;

    // Value: the whole text
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override { return {}; }
    QVariant minimumValue() const override { return {}; }
    QVariant minimumStepSize() const override { return {}; }

private:
    MemoView* memo() const;
    // The piece of the text of the kind asked for that holds `offset`, as [start, end).
    std::pair<int, int> Piece(int offset, QAccessible::TextBoundaryType boundary) const;
    QString Cut(std::pair<int, int> piece, int* start, int* end) const;
};

}  // namespace platform::qt
