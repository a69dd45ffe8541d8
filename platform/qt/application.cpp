#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QStyleFactory>

#include <atomic>

#include "platform/qt/main_queue.h"
#include "platform/qt/qt_backend.h"
#include "platform/sysutils.h"

namespace platform {
namespace {

Application* the_application = nullptr;
std::atomic<bool> native_style_requested{false};

// Tooltips are off for every window of the program.
class ToolTipBlocker : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ToolTip || event->type() == QEvent::WhatsThis) return true;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void RequestNativeVisualStyle() noexcept { native_style_requested = true; }

struct Application::Impl {
    std::unique_ptr<QApplication> qt;
    ToolTipBlocker tooltip_blocker;
    QObject queue_receiver;
    std::vector<std::unique_ptr<Form>> forms;
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
    impl_->qt = std::make_unique<QApplication>(argc, argv);
    impl_->qt->setQuitOnLastWindowClosed(false);
    // Lets a desktop match the window to its entry (and icon) where window classes don't.
    QGuiApplication::setDesktopFileName("org.veresk_print.VereskPrint");
    impl_->qt->installEventFilter(&impl_->tooltip_blocker);
    qt::main_queue::Open(&impl_->queue_receiver);
    the_application = this;
}

Application::~Application() {
    qt::main_queue::Close();
    // Forms go first, in reverse order of creation, while Qt is still there.
    while (!impl_->forms.empty()) impl_->forms.pop_back();
    the_application = nullptr;
}

Application* Application::Instance() { return the_application; }

void Application::Initialize() {
    // Without the theme module the controls keep the classic look.
    if (!native_style_requested) QApplication::setStyle(QStyleFactory::create("Windows"));
    // The program's own 32 x 32 icon, and the same drawing at 48 for the desktop.
    QIcon icon(":/main-icon");
    icon.addFile(":/main-icon-48");
    QApplication::setWindowIcon(icon);
}

void Application::AdoptForm(std::unique_ptr<Form> form) { impl_->forms.push_back(std::move(form)); }

Form* Application::MainForm() const { return impl_->forms.empty() ? nullptr : impl_->forms.front().get(); }

void Application::ShowMainForm() {
    if (Form* main = MainForm()) main->impl().Show(*main);
}

void Application::Run() {
    ShowMainForm();
    if (MainForm() && MainForm()->Visible()) impl_->qt->exec();
}

void Application::ProcessMessages() { QApplication::processEvents(QEventLoop::AllEvents); }

std::string Application::Title() const {
    return TitleFromFileName(qt::FromQt(QFileInfo(QApplication::applicationFilePath()).fileName()));
}

void Application::HandleException(const std::exception& error) {
    Form* main = MainForm();
    QWidget* parent = main && main->Visible() ? qt::WindowOf(*main) : nullptr;
    QMessageBox box(QMessageBox::Critical, qt::ToQt(Title()), qt::ToQt(ReportText(MessageOf(error))),
                    QMessageBox::Ok, parent);
    box.exec();
}

void MessageDlg(const std::string& text, MsgDlgType type) {
    static const char* const kCaptions[] = {"Предупреждение", "Ошибка", "Информация", "Подтверждение"};
    static const QMessageBox::Icon kIcons[] = {QMessageBox::Warning, QMessageBox::Critical,
                                               QMessageBox::Information, QMessageBox::Question};
    auto kind = static_cast<int>(type);
    QMessageBox box(kIcons[kind], QString::fromUtf8(kCaptions[kind]), qt::ToQt(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

void MessageBox(Form& owner, const std::string& text, const std::string& caption) {
    QMessageBox box(QMessageBox::NoIcon, qt::ToQt(caption), qt::ToQt(text), QMessageBox::Ok, qt::WindowOf(owner));
    box.exec();
}

}  // namespace platform
