// The Qt widgets behind the simple controls.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/forms.h"

namespace platform::qt {

// Every control keeps its widget; the form's client widget owns it.
class WidgetControl {
public:
    virtual ~WidgetControl() = default;
    virtual QWidget* widget() const = 0;
};

template <class Base, class Widget>
class ControlOf : public Base, public WidgetControl {
public:
    explicit ControlOf(Widget* widget) : widget_(widget) {}
    QWidget* widget() const override { return widget_; }
    void SetFocus() override { widget_->setFocus(Qt::OtherFocusReason); }
    bool Focused() const override { return widget_->hasFocus(); }

protected:
    Widget* widget_;
};

class QtLabel : public ControlOf<Label, QLabel> {
public:
    QtLabel(QWidget* parent, const Bounds& bounds, const std::string& text);
    std::string Text() const override;
};

class QtEdit : public ControlOf<Edit, QLineEdit> {
public:
    QtEdit(QWidget* parent, const Bounds& bounds);
    std::string Text() const override;
    void SetText(const std::string& text) override;
    void SetButtonFaceColor() override;
};

class QtComboBox : public ControlOf<ComboBox, QComboBox> {
public:
    QtComboBox(QWidget* parent, const Bounds& bounds);
    std::string Text() const override;
    void SetText(const std::string& text) override;
    void AddItem(const std::string& item) override;
    void SetDropDownCount(int rows) override;
    void SetItemHeight(int pixels) override;

private:
    bool matching_text_ = false;
    QString text_before_match_;
};

class QtButton : public ControlOf<Button, QPushButton> {
public:
    QtButton(QWidget* parent, const Bounds& bounds, const std::string& caption);
    void Click() override;
};

void Place(QWidget* widget, const Bounds& bounds);

}  // namespace platform::qt
