// The standard error report's parts that no backend draws itself.
#include "platform/common/allocation.h"
#include "platform/forms.h"
#include "platform/sysutils.h"

namespace platform {

void Application::Dispatch(const Handler& handler) {
    if (!handler) return;
    try {
        // Only a text can take that much memory here: memory that runs out is reported
        // as the text exceeding the memo's capacity.
        AllocationFailureAs("Text exceeds memo capacity", handler);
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
