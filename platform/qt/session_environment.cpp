#include "platform/qt/session_environment.h"

#include <QMessageLogger>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::qt {
namespace {

// Qt's message handler is a plain function: it finds the session through this while a
// QApplication is being made, and only then.
SessionEnvironment* starting_session = nullptr;

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool IsOwnSocket(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && status.st_uid == ::getuid();
}

// What the user is told when no window system answered, in the terms of the variables
// that chose it.
std::string DisplayProblem() {
    const std::string platform = Variable("QT_QPA_PLATFORM");
    const std::string x11 = Variable("DISPLAY"), wayland = Variable("WAYLAND_DISPLAY");
    const char* advice = "start it in a desktop session, or log in with X11 forwarding (ssh -X)";
    // xcb and wayland (with or without options) need a display; others are Qt's own matter.
    const std::string system = platform.substr(0, platform.find(':'));
    if (!platform.empty() && system != "xcb" && system != "wayland")
        return "Qt's window system \"" + platform + "\" (QT_QPA_PLATFORM) could not start";
    if (x11.empty() && wayland.empty())
        return std::string("there is no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); ") +
               advice;
    std::string named;
    if (!x11.empty()) named = "DISPLAY=" + x11;
    if (!wayland.empty()) named += (named.empty() ? "" : ", ") + ("WAYLAND_DISPLAY=" + wayland);
    return "the display (" + named + ") does not answer, or does not let this user in; " + advice;
}

}  // namespace

struct SessionEnvironment::HeldMessage {
    QtMsgType type;
    std::string category, file, function;
    int line;
    QString text;
};

void SessionEnvironment::PassOnHeldMessages() {
    qInstallMessageHandler(handler_before_);
    std::vector<HeldMessage> messages = std::move(held_);
    held_.clear();
    for (const HeldMessage& message : messages) {
        QMessageLogger logger(message.file.empty() ? nullptr : message.file.c_str(), message.line,
                              message.function.empty() ? nullptr : message.function.c_str(),
                              message.category.c_str());
        const QByteArray text = message.text.toLocal8Bit();
        switch (message.type) {
            case QtDebugMsg: logger.debug("%s", text.constData()); break;
            case QtInfoMsg: logger.info("%s", text.constData()); break;
            case QtWarningMsg: logger.warning("%s", text.constData()); break;
            default: logger.critical("%s", text.constData()); break;
        }
    }
}

SessionEnvironment::SessionEnvironment(std::string program) : program_(std::move(program)) {
    // Without a runtime folder Qt makes /tmp/runtime-USER and leaves it; this one goes at exit.
    if (Variable("XDG_RUNTIME_DIR").empty()) {
        const std::string tmp = Variable("TMPDIR");
        std::string folder = (tmp.starts_with('/') ? tmp : std::string("/tmp")) + "/veresk-print-runtime.XXXXXX";
        if (::mkdtemp(folder.data())) {
            private_runtime_ = folder;
            ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        }
    }
    // With no session bus, the bus library would launch one (dbus-launch) that outlives the
    // program and writes ~/.dbus. An address that leads nowhere makes Qt go without a bus;
    // a bus that exists, named or at its usual place, is used as it is.
    const std::string runtime = Variable("XDG_RUNTIME_DIR");
    if (Variable("DBUS_SESSION_BUS_ADDRESS").empty() && !(!runtime.empty() && IsOwnSocket(runtime + "/bus")))
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

SessionEnvironment::~SessionEnvironment() { RemoveRuntimeFolder(); }

void SessionEnvironment::RemoveRuntimeFolder() noexcept {
    if (private_runtime_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(private_runtime_, ignored);
    private_runtime_.clear();
}

SessionEnvironment::StartingQt::StartingQt(SessionEnvironment& session) {
    starting_session = &session;
    session.handler_before_ = qInstallMessageHandler(&SessionEnvironment::OnQtMessage);
}

SessionEnvironment::StartingQt::~StartingQt() {
    starting_session->PassOnHeldMessages();
    starting_session = nullptr;
}

void SessionEnvironment::OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    SessionEnvironment& session = *starting_session;
    if (type != QtFatalMsg) {
        // Held until Qt has started: when no window system answers, what it said on the way
        // is no help to the user.
        session.held_.push_back({type, context.category ? context.category : "default", context.file ? context.file : "",
                                 context.function ? context.function : "", context.line, message});
        return;
    }
    if (message.contains("platform plugin")) {
        std::fprintf(stderr, "%s: %s\n", session.program_.c_str(), DisplayProblem().c_str());
        std::fflush(stderr);
        session.RemoveRuntimeFolder();
        ::_exit(1);
    }
    // Any other fatal error is Qt's own to report; it aborts after this returns.
    const QtMessageHandler before = session.handler_before_;
    session.PassOnHeldMessages();
    if (before) before(type, context, message);
    else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace platform::qt
