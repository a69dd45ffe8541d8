#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QMessageBox>
#include <QStyleFactory>
#include <QTranslator>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/posix/save_journal.h"
#include "platform/qt/end_signals.h"
#include "platform/qt/main_queue.h"
#include "platform/qt/qt_backend.h"
#include "platform/qt/session_environment.h"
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

// The whole window is Russian, so what Qt draws by itself (its dialogs, the edits' context
// menus, the standard buttons) is Russian too, whatever the user's locale.

// Qt's dialogs take dates, sizes and their units from the system locale, which Qt reads
// from the environment once, at its first use. That first use is made here, before the
// application exists, with the environment saying Russian; the environment is then put
// back, so that the C library and any child see the user's own.
void ReadRussianSystemLocale() {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    Saved saved[] = {{"LC_ALL", {}},     {"LANGUAGE", {}},    {"LANG", {}},           {"LC_TIME", {}},
                     {"LC_NUMERIC", {}}, {"LC_MONETARY", {}}, {"LC_MESSAGES", {}},    {"LC_MEASUREMENT", {}},
                     {"LC_COLLATE", {}}};
    for (Saved& variable : saved) {
        if (const char* value = std::getenv(variable.name)) variable.value = value;
        ::unsetenv(variable.name);
    }
    ::setenv("LANG", "ru_RU.UTF-8", 1);
    (void)QLocale::system().name();
    for (const Saved& variable : saved) {
        if (variable.value) ::setenv(variable.name, variable.value->c_str(), 1);
        else ::unsetenv(variable.name);
    }
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

// Qt's own Russian texts, as the distribution installs them. Without them the program
// still runs, with those texts in English, and says so once.
void LoadQtRussianTexts(QTranslator& translator) {
    const QString file = QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).filePath("qtbase_ru.qm");
    if (translator.load(file) && QCoreApplication::installTranslator(&translator)) return;
    std::fprintf(stderr,
                 "%s: Qt's Russian texts could not be loaded from %s (package qt6-translations-l10n); "
                 "Qt's dialogs and menus will be in English\n",
                 qPrintable(QFileInfo(QCoreApplication::applicationFilePath()).fileName()),
                 qPrintable(QDir::toNativeSeparators(file)));
}

}  // namespace

void RequestNativeVisualStyle() noexcept { native_style_requested = true; }

struct Application::Impl {
    std::optional<qt::SessionEnvironment> session;  // outlives Qt
    QTranslator qt_texts;
    std::unique_ptr<QApplication> qt;
    ToolTipBlocker tooltip_blocker;
    QObject queue_receiver;
    std::vector<std::unique_ptr<Form>> forms;
    std::unique_ptr<qt::EndSignals> end_signals;
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
    qt::AnswerCommandLine(argc, argv);
    impl_->session.emplace(argc > 0 ? QFileInfo(QString::fromLocal8Bit(argv[0])).fileName().toStdString() : "veresk-print");
    ReadRussianSystemLocale();
    {
        qt::SessionEnvironment::StartingQt starting(*impl_->session);
        impl_->qt = std::make_unique<QApplication>(argc, argv);
    }
    LoadQtRussianTexts(impl_->qt_texts);
    impl_->qt->setQuitOnLastWindowClosed(false);
    // Lets a desktop match the window to its entry (and icon) where window classes don't.
    QGuiApplication::setDesktopFileName("org.veresk_print.VereskPrint");
    impl_->qt->installEventFilter(&impl_->tooltip_blocker);
    qt::main_queue::Open(&impl_->queue_receiver);
    impl_->end_signals = std::make_unique<qt::EndSignals>([] { QApplication::closeAllWindows(); QApplication::quit(); });
    // A save that a kill cut short is mended before anyone opens that file again.
    posix::FinishInterruptedSaves();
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
