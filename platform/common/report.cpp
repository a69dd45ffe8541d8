// The standard error report's parts that no backend draws itself.
#include <new>
#include <stdexcept>

#include "platform/forms.h"
#include "platform/sysutils.h"

namespace platform {

void Application::Dispatch(const Handler& handler) {
    if (!handler) return;
    try {
        handler();
    } catch (const std::bad_alloc&) {
        // Memory ran out, and only a text can take that much here; the report never names
        // the library's own exception.
        HandleException(Exception("Text exceeds memo capacity"));
    } catch (const std::length_error&) {
        HandleException(Exception("Text exceeds memo capacity"));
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
