// Shared pieces of the Qt backend; also what tests use to reach the real widgets.
#pragma once

#include <QFont>
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms.h"

class QMainWindow;
class QWidget;
class QTimer;

namespace platform::qt {

QString ToQt(const std::string& text);
std::string FromQt(const QString& text);
// A text coming into an edit box, with "?" for what the code page lacks (cp1251.h).
QString WithinCodePage(QString text);
QString ToQtPath(const std::filesystem::path& path);
std::filesystem::path FromQtPath(const QString& path);

// Our stand-ins for the fonts the layout names.
QFont StandInFont(const FontSpec& font);

// The widget behind a control, the window behind a form, the timer behind a Timer.
QWidget* WidgetOf(const Control& control);
QMainWindow* WindowOf(const Form& form);
QTimer* TimerOf(const Timer& timer);

// Every file dialog and the box of the standard report are Qt's own widgets, so tests
// can find them as the active modal widget.

// --help and --version: printed, and the program ends before Qt looks for a display.
void AnswerCommandLine(int argc, char** argv);

}  // namespace platform::qt

namespace platform {

struct Form::Impl {
    std::unique_ptr<QMainWindow> window;
    QWidget* client = nullptr;
    std::vector<std::unique_ptr<Control>> controls;
    std::vector<std::unique_ptr<MainMenu>> menus;
    std::vector<std::unique_ptr<FileDialog>> dialogs;
    std::vector<std::unique_ptr<Timer>> timers;
    std::vector<Control*> tab_order;
    bool centered = false;
    bool shown_once = false;

    // Shows the window: OnShow first (once), then centring, then the first control in
    // tab order takes the focus.
    void Show(Form& form);
};

}  // namespace platform
