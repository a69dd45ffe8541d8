// What the window tests share: a fresh main window per test, shown as the operator sees
// it, and a way to answer the modal boxes and dialogs it opens.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
// The same waiting helpers on the Win32 backend, for the suites that run under Wine.
#include "wine/support_win32.h"
#else
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <unistd.h>

#include "ComPort.h"
#include "Unit1.h"
#include "platform/sysutils.h"
#ifndef _WIN32
#include "platform/qt/qt_backend.h"

// Failures show texts, not code units.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
#endif

namespace test {

// Module state back to its start-up values, as a new run of the program has it.
inline void ResetModuleState() {
    flag_port = flag_stroka = flag_com_stroka = flag_font = flag_vosklic = false;
    port_nomer = "1";
    bufer_stroki.fill(0);
    nomer_stroki = vsego_strok = 0;
    stroka.clear();
    tiki = 0;
    priem_pos = priem_last = 0;
}

#ifndef _WIN32
// Processes events until `done` holds or the time limit passes; false on time-out.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline void Pump(std::chrono::milliseconds time) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < time.count()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The next modal widget of type W that opens is handed to `answer` (once), from inside
// its own event loop.
template <class W>
void WhenModal(std::function<void(W*)> answer) {
    auto* poll = new QTimer;
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        if (auto* modal = qobject_cast<W*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            answer(modal);
        }
    });
    poll->start();
}

// Typing as the operator does: a key event carrying its text (Cyrillic included).
inline void Type(QWidget* widget, const QString& text) {
    for (QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

inline void Key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(widget, &release);
}

// Replaces a field's whole text as the operator does: select all, delete, type.
inline void Retype(QWidget* field, const QString& text) {
    Key(field, Qt::Key_A, Qt::ControlModifier);
    Key(field, Qt::Key_Backspace);
    Type(field, text);
}

template <class T = QWidget>
T* Widget(const platform::Control* control) {
    return static_cast<T*>(platform::qt::WidgetOf(*control));
}
#endif

// The title that this program file's name gives, worked out here from the name the system
// reports for the running program: no folder, nothing from the first full stop on, every
// letter after the first in lower case.
inline std::string TitleOfThisProgramFile() {
#ifdef _WIN32
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string name = path;
    name = name.substr(name.find_last_of("\\/") + 1);
#else
    std::string name = std::filesystem::read_symlink("/proc/self/exe").filename().string();
#endif
    name = name.substr(0, name.find('.'));
    for (std::size_t i = 1; i < name.size(); ++i)
        if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
    return name;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetModuleState();
        form = std::make_unique<TForm1>();
        form->impl().Show(*form);
        ASSERT_TRUE(WaitUntil([&] { return form->Visible(); }));
        platform::Application::Instance()->ProcessMessages();
    }
    void TearDown() override {
        form.reset();
        platform::Application::Instance()->ProcessMessages();
    }

    std::unique_ptr<TForm1> form;
};

// The message of the platform error that `action` raises, or "(no error)".
inline std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::Exception& error) {
        return error.Message();
    }
    return "(no error)";
}

// A folder of its own for each test, removed afterwards.
class TempDir {
public:
    TempDir() {
        path_ = std::filesystem::temp_directory_path() /
                ("veresk-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    static int& counter() {
        static int value = 0;
        return value;
    }
    std::filesystem::path path_;
};

}  // namespace test
