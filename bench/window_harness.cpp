#include "window_harness.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/qt/qt_backend.h"
#include "support.h"

namespace bench {
namespace {

// The offscreen platform has no window manager to pass size hints to; that is no news.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains("propagateSizeHints")) return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

QLineEdit* StatusLine(TForm1& form) { return static_cast<QLineEdit*>(platform::qt::WidgetOf(*form.Edit2)); }

}  // namespace

RealWindow::RealWindow(int& argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    qInstallMessageHandler(QuietHandler);
    application_ = std::make_unique<platform::Application>(argc, argv);
    application_->Initialize();
    form_ = application_->CreateForm<TForm1>();
    application_->ShowMainForm();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!platform::qt::WindowOf(*form_)->isVisible()) {
        if (Clock::now() > deadline) throw std::runtime_error("the main window did not show");
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    Pump(0.1);
}

RealWindow::~RealWindow() = default;

void Pump(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), Qt::PreciseTimer, &loop, [&] { loop.quit(); });
    loop.exec();
}

double RealWindow::PrintJob(double limit_seconds) {
    const QString printed = platform::qt::ToQt("Текст полностью напечатан.");
    const QString opened = platform::qt::ToQt("Порт подключен.");
    const QString printing = platform::qt::ToQt("Печатаем текст...");
    QLineEdit* status = StatusLine(*form_);
    QEventLoop loop;
    bool done = false;
    bool failed = false;
    // The job is over when the status line changes to its last message.
    QObject::connect(status, &QLineEdit::textChanged, &loop, [&](const QString& text) {
        if (text == printed) {
            done = true;
            loop.quit();
        } else if (text != opened && text != printing) {
            failed = true;
            loop.quit();
        }
    });
    QTimer::singleShot(static_cast<int>(limit_seconds * 1000), &loop, [&] { loop.quit(); });
    const auto start = Clock::now();
    platform::Application::Instance()->Dispatch([this] { form_->Button3Click(); });
    if (!done && !failed) loop.exec();
    const double seconds = SecondsSince(start);
    if (!done) throw std::runtime_error("the print job ended with \"" + form_->Edit2->Text() + "\"");
    return seconds;
}

Clock::time_point RealWindow::Load(const std::string& file) {
    Clock::time_point accepted{};
    bool answered = false;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || answered) return;
        answered = true;
        poll.stop();
        dialog->selectFile(QString::fromLocal8Bit(file.c_str()));
        accepted = Clock::now();
        static_cast<QDialog*>(dialog)->accept();
    });
    poll.start();
    platform::Application::Instance()->Dispatch([this] { form_->N2Click(); });
    if (!answered) throw std::runtime_error("the open dialog was not answered");
    return accepted;
}

double RealWindow::LoadAndStart(const std::string& file) {
    const Clock::time_point accepted = Load(file);
    platform::Application::Instance()->Dispatch([this] { form_->Button3Click(); });
    const auto started = Clock::now();
    if (!flag_port || !flag_font) throw std::runtime_error("the job did not start: \"" + form_->Edit2->Text() + "\"");
    return std::chrono::duration<double>(started - accepted).count();
}

}  // namespace bench
