// The program's own start-up and end, on whatever display and session the environment
// gives: the window is shown, its message loop runs a while, and it is closed as the
// operator closes it. Says on standard output whether Qt found a session bus.
#include <QDBusConnection>
#include <QTimer>

#include <cstdio>

#include "Unit1.h"
#include "platform/forms.h"

int main(int argc, char** argv) {
    platform::Application Application(argc, argv);
    Application.Initialize();
    Application.CreateForm<TForm1>();
    QTimer::singleShot(1500, [] {
        std::printf("bus: %s\n", QDBusConnection::sessionBus().isConnected() ? "connected" : "none");
        std::fflush(stdout);
        Form1->Close();
    });
    Application.Run();
    return 0;
}
