// The standard error report's parts that no backend draws itself.
#include "platform/forms.h"
#include "platform/sysutils.h"

namespace platform {

void Application::Dispatch(const Handler& handler) {
    if (!handler) return;
    try {
        handler();
    } catch (const std::exception& error) {
        HandleException(error);
    } catch (...) {
        HandleException(Exception("Unknown error"));
    }
}

std::string ReportText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

}  // namespace platform
