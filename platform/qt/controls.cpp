#include "platform/qt/controls.h"

#include <QKeyEvent>
#include <QStyledItemDelegate>

#include "platform/qt/qt_backend.h"

namespace platform::qt {
namespace {

// Enter presses a push button only while it has the focus; no button is a default one.
class FocusEnterButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

class FixedHeightItems : public QStyledItemDelegate {
public:
    FixedHeightItems(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(height_);
        return size;
    }

private:
    int height_;
};

void RunHandler(const Handler& handler) {
    if (auto* app = Application::Instance()) app->Dispatch(handler);
}

}  // namespace

void Place(QWidget* widget, const Bounds& bounds) {
    widget->setGeometry(bounds.left, bounds.top, bounds.width, bounds.height);
    widget->show();
}

QtLabel::QtLabel(QWidget* parent, const Bounds& bounds, const std::string& text)
    : ControlOf(new QLabel(ToQt(text), parent)) {
    widget_->setFocusPolicy(Qt::NoFocus);
    Place(widget_, bounds);
    // A label takes the size of its text.
    widget_->adjustSize();
}

std::string QtLabel::Text() const { return FromQt(widget_->text()); }

QtEdit::QtEdit(QWidget* parent, const Bounds& bounds) : ControlOf(new QLineEdit(parent)) {
    widget_->setFocusPolicy(Qt::StrongFocus);
    Place(widget_, bounds);
}

std::string QtEdit::Text() const { return FromQt(widget_->text()); }
void QtEdit::SetText(const std::string& text) {
    // The status line is set at every step of a job, nearly always to what it shows.
    QString value = ToQt(text);
    if (value != widget_->text()) widget_->setText(value);
}

void QtEdit::SetButtonFaceColor() {
    QPalette palette = widget_->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    widget_->setPalette(palette);
}

QtComboBox::QtComboBox(QWidget* parent, const Bounds& bounds) : ControlOf(new QComboBox(parent)) {
    // When its field loses the focus, the combo box selects the item that matches the text
    // and reports that as an activation. The operator picked nothing then, so that
    // activation is not a change; only a text it altered is. Our own field lets us hear
    // the end of editing both before and after the combo box does.
    auto* field = new QLineEdit(widget_);
    QObject::connect(field, &QLineEdit::editingFinished, widget_, [this] {
        matching_text_ = true;
        text_before_match_ = widget_->currentText();
    });
    widget_->setLineEdit(field);
    QObject::connect(field, &QLineEdit::editingFinished, widget_, [this] {
        matching_text_ = false;
        if (widget_->currentText() != text_before_match_) RunHandler(OnChange);
    });
    widget_->setInsertPolicy(QComboBox::NoInsert);
    widget_->setFocusPolicy(Qt::StrongFocus);
    Place(widget_, bounds);
    // Every edit by the operator (typing, deleting, pasting, undoing) is a change; the
    // program's own SetText is not.
    QObject::connect(field, &QLineEdit::textEdited, widget_, [this] { RunHandler(OnChange); });
    // So is every pick from the list, with the mouse or the keys, even of the item shown.
    QObject::connect(widget_, &QComboBox::activated, widget_, [this] {
        if (!matching_text_) RunHandler(OnChange);
    });
}

std::string QtComboBox::Text() const { return FromQt(widget_->currentText()); }
void QtComboBox::SetText(const std::string& text) { widget_->setEditText(ToQt(text)); }
void QtComboBox::AddItem(const std::string& item) {
    QString text = widget_->currentText();
    widget_->addItem(ToQt(item));
    // Adding the first item would otherwise put it into the edit field.
    widget_->setEditText(text);
}
void QtComboBox::SetDropDownCount(int rows) { widget_->setMaxVisibleItems(rows); }
void QtComboBox::SetItemHeight(int pixels) { widget_->setItemDelegate(new FixedHeightItems(pixels, widget_)); }

QtButton::QtButton(QWidget* parent, const Bounds& bounds, const std::string& caption)
    : ControlOf(new FocusEnterButton(ToQt(caption), parent)) {
    widget_->setAutoDefault(false);
    widget_->setDefault(false);
    widget_->setFocusPolicy(Qt::StrongFocus);
    Place(widget_, bounds);
    QObject::connect(widget_, &QPushButton::clicked, widget_, [this] { RunHandler(OnClick); });
}

void QtButton::Click() { widget_->click(); }

}  // namespace platform::qt
