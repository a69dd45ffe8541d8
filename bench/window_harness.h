// The real main window, made and shown as the program makes it, on Qt's offscreen
// platform, and the ways the benchmarks drive it: a whole print job waited for in the
// event loop, the load through the open dialog, plain waiting.
#pragma once

#include <memory>
#include <string>

#include "Unit1.h"
#include "platform/forms.h"
#include "support.h"

namespace bench {

class RealWindow {
public:
    RealWindow(int& argc, char** argv);
    ~RealWindow();
    TForm1& form() { return *form_; }

    // Presses "Print" (Button3Click, as the button dispatches it) and runs the event loop
    // until the status line says the text is printed; returns the seconds that took.
    // Throws when the job ends otherwise or takes longer than `limit_seconds`.
    double PrintJob(double limit_seconds = 600);

    // N2Click with the open dialog answered by `file`, then Button3Click: the seconds
    // from the dialog's acceptance until Pechataem has counted the lines and sent the
    // first transmission.
    double LoadAndStart(const std::string& file);

    // N2Click with the open dialog answered by `file`; returns, once N2Click has, the
    // moment the dialog was accepted (Return pressed in it).
    Clock::time_point Load(const std::string& file);

private:
    std::unique_ptr<platform::Application> application_;
    TForm1* form_ = nullptr;
};

// Runs the event loop (timers, replies and all) for this long.
void Pump(double seconds);

}  // namespace bench
