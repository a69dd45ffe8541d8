#pragma once

#include <QTimer>

#include "platform/forms.h"

namespace platform::qt {

class QtTimer : public Timer {
public:
    explicit QtTimer(QObject* owner);
    void SetInterval(int milliseconds) override;
    int Interval() const override { return interval_; }
    void SetEnabled(bool on) override;
    bool Enabled() const override { return enabled_; }
    void SetOnTimer(Handler handler) override;
    QTimer* timer() const { return timer_; }

private:
    void Update();

    QTimer* timer_;
    Handler on_timer_;
    int interval_ = 1000;
    bool enabled_ = true;
};

}  // namespace platform::qt
