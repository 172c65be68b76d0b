/*
 * Hands out resolve and reject callbacks that write into a state block shared with the recorder.
 * Each callback captures the shared_ptr, so the state lives on even if the request outlives the
 * RecordingResponder. Only the first answer is kept, and later calls only raise the count, which
 * lets a test detect a double answer. wait() and answer() return copies taken under the mutex.
 */
#include "support/recording_responder.hpp"
#include "support/patience.hpp"

namespace ostrel::testing {

Responder RecordingResponder::responder() const {
    auto shared = shared_;
    Responder responder;
    responder.resolve = [shared](Json value) {
        std::lock_guard lock(shared->mutex);
        // Only the first call fills the answer. For example, resolve then reject leaves resolved
        // true with the first value, and calls at 2.
        if (shared->answer.calls++ == 0) {
            shared->answer.resolved = true;
            shared->answer.value = std::move(value);
        }
        shared->changed.notify_all();
    };
    responder.reject = [shared](std::string error) {
        std::lock_guard lock(shared->mutex);
        if (shared->answer.calls++ == 0) {
            shared->answer.resolved = false;
            shared->answer.error = std::move(error);
        }
        shared->changed.notify_all();
    };
    return responder;
}

std::optional<Answer> RecordingResponder::wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(shared_->mutex);
    // Returns nullopt when no call arrives within the timeout; an answer given before the wait
    // starts ends it at once.
    if (!shared_->changed.wait_for(lock, patient(timeout),
                                   [&] { return shared_->answer.calls > 0; })) {
        return std::nullopt;
    }
    return shared_->answer;
}

std::optional<Answer> RecordingResponder::answer() const {
    std::lock_guard lock(shared_->mutex);
    if (shared_->answer.calls == 0) return std::nullopt;
    return shared_->answer;
}

CommandRequest make_request(const std::string& name, Json args, const RecordingResponder& recorder,
                            AppHandle* app, WindowHandle* window) {
    CommandRequest request;
    request.name = name;
    request.args = std::move(args);
    request.app = app;
    request.window = window;
    // Every request made from this recorder gets callbacks tied to the same shared answer.
    request.responder = recorder.responder();
    return request;
}

}  // namespace ostrel::testing
