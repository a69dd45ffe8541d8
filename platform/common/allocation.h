// Memory that cannot be had, as a message of the program's own: the operator never sees
// the library's exception.
#pragma once

#include <new>
#include <stdexcept>
#include <utility>

#include "platform/sysutils.h"

namespace platform {

// Runs `action`; when memory for it runs out, or it asks for more than a string can
// hold, raises Exception(message) instead.
template <class Action>
decltype(auto) AllocationFailureAs(const char* message, Action&& action) {
    try {
        return std::forward<Action>(action)();
    } catch (const std::bad_alloc&) {
        throw Exception(message);
    } catch (const std::length_error&) {
        throw Exception(message);
    }
}

}  // namespace platform
