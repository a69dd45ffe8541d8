#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMainWindow>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>

#include "platform/qt/controls.h"
#include "platform/qt/memo.h"
#include "platform/qt/qt_backend.h"
#include "platform/qt/timer.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/menu.h"
#include "platform/cp1251.h"

namespace platform {
namespace qt {

QString ToQt(const std::string& text) {
    std::u16string wide = cp1251::Decode(text);
    return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

std::string FromQt(const QString& text) {
    return cp1251::Encode(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                              static_cast<std::size_t>(text.size())));
}

QString WithinCodePage(QString text) {
    // Most texts need nothing: looked at in place, they are not copied.
    if (cp1251::HoldsAll(std::u16string_view(reinterpret_cast<const char16_t*>(text.constData()), static_cast<std::size_t>(text.size()))))
        return text;
    text.truncate(static_cast<qsizetype>(
        cp1251::ReplaceMissing(reinterpret_cast<char16_t*>(text.data()), static_cast<std::size_t>(text.size()))));
    return text;
}

QString ToQtPath(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.string())); }
std::filesystem::path FromQtPath(const QString& path) { return std::filesystem::path(QFile::encodeName(path).toStdString()); }

QFont StandInFont(const FontSpec& wanted) {
    QFont font;
    if (wanted.name == "Fixedsys") {
        font.setFamily("DejaVu Sans Mono");
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
    } else {
        font.setFamily("DejaVu Sans");
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPixelSize(wanted.height);
    if (wanted.name == "Fixedsys") {
        // The original cell is 8 pixels wide at 15 high; this face is wider for its height,
        // so it is set smaller to keep at least as many characters a row.
        font.setPixelSize(wanted.height * 13 / 15);
    }
    return font;
}

QWidget* WidgetOf(const Control& control) { return dynamic_cast<const WidgetControl&>(control).widget(); }
QMainWindow* WindowOf(const Form& form) { return form.impl().window.get(); }
QTimer* TimerOf(const Timer& timer) { return dynamic_cast<const QtTimer&>(timer).timer(); }

namespace {

class FormWindow : public QMainWindow {
public:
    explicit FormWindow(Form& form) : form_(form) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        if (auto* app = Application::Instance()) {
            app->Dispatch(form_.OnClose);
            if (app->MainForm() == &form_) QApplication::quit();
        }
        event->accept();
    }

private:
    Form& form_;
};

}  // namespace
}  // namespace qt

Form::Form() : impl_(std::make_unique<Impl>()) {
    impl_->window = std::make_unique<qt::FormWindow>(*this);
    impl_->client = new QWidget(impl_->window.get());
    impl_->client->setAutoFillBackground(true);
    QPalette palette = impl_->client->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    impl_->client->setPalette(palette);
    impl_->window->setCentralWidget(impl_->client);
}

Form::~Form() {
    // Our wrappers go before the widgets they point at.
    impl_->timers.clear();
    impl_->dialogs.clear();
    impl_->controls.clear();
    impl_->menus.clear();
}

void Form::SetCaption(const std::string& caption) { impl_->window->setWindowTitle(qt::ToQt(caption)); }
std::string Form::Caption() const { return qt::FromQt(impl_->window->windowTitle()); }

void Form::SetClientSize(int width, int height) {
    impl_->client->setFixedSize(width, height);
    impl_->window->adjustSize();
}

void Form::SetFixedSingleBorder() {
    impl_->window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                  Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                  Qt::WindowCloseButtonHint);
    impl_->window->layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void Form::SetCenteredOnScreen() { impl_->centered = true; }
void Form::SetFont(const FontSpec& font) { impl_->window->setFont(qt::StandInFont(font)); }
void Form::Close() { impl_->window->close(); }
bool Form::Visible() const { return impl_->window->isVisible(); }

Label* Form::NewLabel(const Bounds& bounds, const std::string& text) {
    impl_->controls.push_back(std::make_unique<qt::QtLabel>(impl_->client, bounds, text));
    return static_cast<Label*>(impl_->controls.back().get());
}

Edit* Form::NewEdit(const Bounds& bounds) {
    impl_->controls.push_back(std::make_unique<qt::QtEdit>(impl_->client, bounds));
    return static_cast<Edit*>(impl_->controls.back().get());
}

ComboBox* Form::NewComboBox(const Bounds& bounds) {
    impl_->controls.push_back(std::make_unique<qt::QtComboBox>(impl_->client, bounds));
    return static_cast<ComboBox*>(impl_->controls.back().get());
}

Button* Form::NewButton(const Bounds& bounds, const std::string& caption) {
    impl_->controls.push_back(std::make_unique<qt::QtButton>(impl_->client, bounds, caption));
    return static_cast<Button*>(impl_->controls.back().get());
}

Memo* Form::NewMemo(const Bounds& bounds) {
    impl_->controls.push_back(std::make_unique<qt::QtMemo>(impl_->client, bounds));
    return static_cast<Memo*>(impl_->controls.back().get());
}

MainMenu* Form::NewMainMenu() {
    impl_->menus.push_back(std::make_unique<qt::QtMainMenu>(impl_->window->menuBar()));
    impl_->window->adjustSize();
    return impl_->menus.back().get();
}

FileDialog* Form::NewOpenDialog() {
    impl_->dialogs.push_back(std::make_unique<qt::QtFileDialog>(*this, qt::QtFileDialog::Kind::Open));
    return impl_->dialogs.back().get();
}

FileDialog* Form::NewSaveDialog() {
    impl_->dialogs.push_back(std::make_unique<qt::QtFileDialog>(*this, qt::QtFileDialog::Kind::Save));
    return impl_->dialogs.back().get();
}

Timer* Form::NewTimer() {
    impl_->timers.push_back(std::make_unique<qt::QtTimer>(impl_->window.get()));
    return impl_->timers.back().get();
}

void Form::SetTabOrder(std::initializer_list<Control*> order) {
    impl_->tab_order.assign(order.begin(), order.end());
    for (std::size_t i = 1; i < impl_->tab_order.size(); ++i)
        QWidget::setTabOrder(qt::WidgetOf(*impl_->tab_order[i - 1]), qt::WidgetOf(*impl_->tab_order[i]));
}

void Form::Impl::Show(Form& form) {
    if (!shown_once) {
        shown_once = true;
        if (auto* app = Application::Instance()) app->Dispatch(form.OnShow);
    }
    window->adjustSize();
    if (centered) {
        // The whole window, frame and title bar included, goes to the middle. The frame is
        // known once the platform has the window, as far as the platform knows it before
        // the window is first shown.
        (void)window->winId();
        QRect frame = window->frameGeometry();
        frame.moveCenter(window->screen()->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    window->activateWindow();
    if (!tab_order.empty()) tab_order.front()->SetFocus();
}

}  // namespace platform
