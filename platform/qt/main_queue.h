// The main thread's end of the hand-over; opened and closed by the application object.
#pragma once

class QObject;

namespace platform::qt::main_queue {

void Open(QObject* receiver);
// After this nothing posted runs any more; calls still queued are dropped.
void Close();

}  // namespace platform::qt::main_queue
