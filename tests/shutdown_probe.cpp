// The program's own start-up, a job started against COM1, and the end of the program
// while the job runs: at once, or while the receive thread waits in the hand-over, or
// ("until-signalled") when a signal comes to the running program, which says "running"
// on its standard output once the job has begun; or ("in-a-box") the same while the
// empty memo's dialog is open, the port opened before it.
#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ComPort.h"
#include "Unit1.h"
#include "platform/forms.h"

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const bool in_hand_over = std::strcmp(argv[1], "in-hand-over") == 0;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    {
        platform::Application Application(argc, argv);
        Application.Initialize();
        Application.CreateForm<TForm1>();
        Application.ShowMainForm();
        if (std::strcmp(argv[1], "in-a-box") == 0) {
            Form1->Memo1->SetText("");
            QTimer::singleShot(0, [] { Form1->Button3->Click(); });
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, [&watch] {
                if (!QApplication::activeModalWidget()) return;
                watch.stop();
                std::printf(Form1->port ? "running\n" : "no port\n");
                std::fflush(stdout);
            });
            watch.start(20);
            Application.Run();
            return flag_port ? 4 : 0;
        }
        Form1->Button3->Click();
        if (!flag_font || !Form1->port) return 3;
        if (std::strcmp(argv[1], "until-signalled") == 0) {
            std::printf("running\n");
            std::fflush(stdout);
            Application.Run();
            return flag_port ? 4 : 0;  // the window closed as the user closes it
        }
        if (in_hand_over) {
            // The reply comes in the meantime; the receive thread hands it over and waits
            // for a main thread that no longer looks.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        } else {
            Application.ProcessMessages();
        }
        Form1->Close();
    }
    return 0;
}
