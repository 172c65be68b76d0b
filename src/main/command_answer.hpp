#pragma once
// Answering a command call: a result resolves or rejects the page's promise,
// and a missing argument or application rejects it.

#include <optional>
#include <utility>

#include "main/app_handle.hpp"
#include "main/command_request.hpp"

namespace ostrel {

// Resolves the call with the value, or rejects it with the error.
template <typename T>
void answer(CommandRequest& request, const Result<T>& result) {
    if (result) {
        request.responder.resolve(Json(*result));
    } else {
        request.responder.reject(result.error());
    }
}

// Resolves the call with null when the status is success, or rejects it.
inline void answer(CommandRequest& request, const Status& status) {
    if (status) {
        request.responder.resolve(Json(nullptr));
    } else {
        request.responder.reject(status.error());
    }
}

// Reads one argument; on failure rejects the call and yields nothing.
template <typename T>
std::optional<T> take(CommandRequest& request, Result<T> value) {
    if (!value) {
        request.responder.reject(value.error());
        return std::nullopt;
    }
    return std::move(*value);
}

// The application, or a rejection when the shell gave none.
inline AppHandle* application(CommandRequest& request) {
    if (request.app == nullptr) request.responder.reject("The application is not available");
    return request.app;
}

}  // namespace ostrel
