// What a session started with a bare environment (after su, over ssh -X, from a service)
// lacks, made up for before Qt starts, so that the program leaves nothing behind.
#pragma once

#include <QtGlobal>

#include <string>
#include <vector>

namespace platform::qt {

class SessionEnvironment {
public:
    // Before the QApplication exists; program is the name that messages begin with.
    explicit SessionEnvironment(std::string program);
    // After the QApplication is gone.
    ~SessionEnvironment();
    SessionEnvironment(const SessionEnvironment&) = delete;
    SessionEnvironment& operator=(const SessionEnvironment&) = delete;

    // For the QApplication's construction: a window system that cannot be reached ends
    // the program with one line saying which, instead of Qt's advice to reinstall.
    class StartingQt {
    public:
        explicit StartingQt(SessionEnvironment& session);
        ~StartingQt();
        StartingQt(const StartingQt&) = delete;
        StartingQt& operator=(const StartingQt&) = delete;
    };

private:
    struct HeldMessage;
    static void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
    void PassOnHeldMessages();
    void RemoveRuntimeFolder() noexcept;

    std::string program_;
    std::string private_runtime_;  // ours to remove, when the environment named none
    QtMessageHandler handler_before_ = nullptr;
    std::vector<HeldMessage> held_;
};

}  // namespace platform::qt
