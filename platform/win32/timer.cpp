#include "platform/win32/parts.h"

#include "platform/sysutils.h"
#include "platform/win32/controls.h"

namespace platform::win32 {

Win32Timer::~Win32Timer() {
    if (running_) ::KillTimer(form_.window, id_);
}

void Win32Timer::SetInterval(int milliseconds) {
    if (milliseconds == interval_) return;
    interval_ = milliseconds;
    Update();
}

void Win32Timer::SetEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    Update();
}

void Win32Timer::SetOnTimer(Handler handler) {
    on_timer_ = std::move(handler);
    Update();
}

// Any change of the settings starts the period afresh: a window timer set again under
// the same identifier counts from now.
void Win32Timer::Update() {
    if (running_) ::KillTimer(form_.window, id_);
    running_ = false;
    if (!enabled_ || interval_ <= 0 || !on_timer_) return;
    if (::SetTimer(form_.window, id_, static_cast<UINT>(interval_), nullptr) == 0)
        throw Exception("Not enough timers available");
    running_ = true;
}

void Win32Timer::Fire() {
    // A WM_TIMER already queued when the timer was stopped is no tick.
    if (running_) RunHandler(on_timer_);
}

}  // namespace platform::win32
