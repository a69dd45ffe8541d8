#include "platform/qt/timer.h"

namespace platform::qt {

QtTimer::QtTimer(QObject* owner) : timer_(new QTimer(owner)) {
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
        if (auto* app = Application::Instance()) app->Dispatch(on_timer_);
    });
}

void QtTimer::SetInterval(int milliseconds) {
    if (milliseconds == interval_) return;
    interval_ = milliseconds;
    Update();
}

void QtTimer::SetEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    Update();
}

void QtTimer::SetOnTimer(Handler handler) {
    on_timer_ = std::move(handler);
    Update();
}

// Any change of the settings starts the period afresh, as a window timer does.
void QtTimer::Update() {
    timer_->stop();
    if (enabled_ && interval_ > 0 && on_timer_) timer_->start(interval_);
}

}  // namespace platform::qt
