/*
 * Wraps one libpulse context and its single-threaded main loop, and maps PulseAudio error codes
 * onto the audio layer's errors. connect() builds the loop and context, then blocks in run_until()
 * until the context is ready. Each info query hands a stack Query to a captureless C callback and
 * drives the request through wait(), which runs the same deadline-bound run_until() loop and
 * releases the operation. The loop turns only inside run_until() and dispatch_pending(), so every
 * callback has run on the calling thread before a query returns, and the stack Query outlives it.
 */
#include "platform/audio/pulse_connection.hpp"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/operation.h>

#include <algorithm>

namespace ostrel::platform {

// pa_strerror can return null for a code it does not know, and the description is then empty.
// PA_ERR_TIMEOUT and PA_ERR_INVALID get their own codes; any unlisted code, such as
// PA_ERR_INTERNAL, becomes kErrorFail.
AudioError pulse_error(int pa_error_code) {
    const char* text = pa_strerror(pa_error_code);
    std::string description = text != nullptr ? text : "";
    switch (pa_error_code) {
        case PA_ERR_ACCESS:
        case PA_ERR_AUTHKEY:
            return AudioError{kErrorAccessDenied, description};
        case PA_ERR_NOENTITY:
            return AudioError{kErrorNotFound, description};
        case PA_ERR_KILLED:
            return AudioError{kErrorDeviceInvalidated, description};
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_CONNECTIONTERMINATED:
        case PA_ERR_INVALIDSERVER:
            return AudioError{kErrorServiceNotRunning, description};
        case PA_ERR_TIMEOUT:
            return AudioError{kErrorTimeout, description};
        case PA_ERR_INVALID:
            return AudioError{kErrorInvalidArgument, description};
        default:
            return AudioError{kErrorFail, description};
    }
}

AudioResult<std::shared_ptr<PulseConnection>> PulseConnection::connect(
    const std::optional<std::string>& server) {
    // Uses plain new because the constructor is private. On each early return the shared_ptr is
    // dropped, and the destructor frees only what exists so far, since it checks each pointer for
    // null.
    std::shared_ptr<PulseConnection> connection(new PulseConnection());
    connection->mainloop_ = pa_mainloop_new();
    if (connection->mainloop_ == nullptr) {
        return std::unexpected(AudioError{kErrorFail, "Cannot create the sound server event loop"});
    }
    connection->context_ = pa_context_new(pa_mainloop_get_api(connection->mainloop_), "Ostrel");
    if (connection->context_ == nullptr) {
        return std::unexpected(AudioError{kErrorFail, "Cannot create the sound server context"});
    }
    if (pa_context_connect(connection->context_, server ? server->c_str() : nullptr,
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return std::unexpected(connection->last_error());
    }
    pa_context* context = connection->context_;
    // run_until() tests failed() before done(), so a refused connection ends at once as
    // kErrorServiceNotRunning instead of waiting out kPulseTimeout.
    auto ready = connection->run_until(
        [context] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
    if (!ready) return std::unexpected(ready.error());
    return connection;
}

PulseConnection::~PulseConnection() {
    if (context_ != nullptr) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (mainloop_ != nullptr) pa_mainloop_free(mainloop_);
}

bool PulseConnection::failed() const {
    const pa_context_state_t state = pa_context_get_state(context_);
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

AudioError PulseConnection::last_error() const {
    // A context can end without recording an error. errno 0 is then reported as a terminated
    // connection, which maps to kErrorServiceNotRunning.
    const int code = pa_context_errno(context_);
    return pulse_error(code == PA_OK ? PA_ERR_CONNECTIONTERMINATED : code);
}

AudioStatus PulseConnection::dispatch_pending() {
    // A bounded number of rounds: a server that floods the connection cannot
    // keep the caller here.
    for (int round = 0; round < 64; ++round) {
        // A timeout of 0 means iterate never blocks. It returns the number of sources dispatched,
        // so 0 means nothing was pending and the rounds stop early.
        const int dispatched = pa_mainloop_iterate(mainloop_, 0, nullptr);
        if (dispatched < 0) {
            return std::unexpected(AudioError{kErrorFail, "The sound server event loop failed"});
        }
        if (dispatched == 0) break;
    }
    if (failed()) return std::unexpected(last_error());
    return {};
}

AudioStatus PulseConnection::run_until(const std::function<bool()>& done) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kPulseTimeout;
    for (;;) {
        if (failed()) return std::unexpected(last_error());
        if (done()) return {};
        const auto remaining =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (remaining.count() <= 0) {
            return std::unexpected(
                AudioError{kErrorTimeout, "The sound server did not answer in time"});
        }
        // The poll timeout is in microseconds and is capped at 100 000 (100 ms), so the loop
        // rechecks failed(), done() and the deadline at least ten times a second. For example, 5 s
        // left gives a 100 ms poll, and 30 ms left gives a 30 ms poll.
        const auto wait = std::min<long long>(remaining.count(), 100'000);
        if (pa_mainloop_prepare(mainloop_, static_cast<int>(wait)) < 0 ||
            pa_mainloop_poll(mainloop_) < 0 || pa_mainloop_dispatch(mainloop_) < 0) {
            return std::unexpected(AudioError{kErrorFail, "The sound server event loop failed"});
        }
    }
}

AudioStatus PulseConnection::wait(pa_operation* operation) {
    if (operation == nullptr) return std::unexpected(last_error());
    auto finished = run_until(
        [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    // A cancelled operation never calls back, so the caller's data may go away.
    if (!finished) pa_operation_cancel(operation);
    // The state is read after any cancel and before the unref that invalidates the handle. A
    // timeout returns its own error even though the state then reads cancelled.
    const pa_operation_state_t state = pa_operation_get_state(operation);
    pa_operation_unref(operation);
    if (!finished) return finished;
    if (state != PA_OPERATION_DONE) return std::unexpected(last_error());
    return {};
}

namespace {

std::string text_or_empty(const char* text) {
    return text != nullptr ? text : "";
}

// Passed to the C callback through the void* userdata. found stays false when the callback saw
// only the end marker or a null entry.
template <typename Info>
struct Query {
    bool found = false;
    Info info;

    // The info the callback found, once the operation has finished.
    AudioResult<Info> answer(const AudioStatus& done, const PulseConnection& connection) const {
        if (!done) return std::unexpected(done.error());
        if (!found) return std::unexpected(connection.last_error());
        return info;
    }
};

// The fields that sinks and sources share.
template <typename Info, typename PulseInfo>
void copy_device_fields(Info& target, const PulseInfo& info) {
    target.name = text_or_empty(info.name);
    target.description = text_or_empty(info.description);
    target.sample_spec = info.sample_spec;
    target.channel_map = info.channel_map;
}

}  // namespace

AudioResult<PulseServerInfo> PulseConnection::server_info() {
    Query<PulseServerInfo> query;
    auto on_info = [](pa_context*, const pa_server_info* info, void* data) {
        auto* target = static_cast<Query<PulseServerInfo>*>(data);
        if (info == nullptr) return;
        target->found = true;
        target->info.default_sink_name = text_or_empty(info->default_sink_name);
        target->info.default_source_name = text_or_empty(info->default_source_name);
    };
    return query.answer(wait(pa_context_get_server_info(context_, on_info, &query)), *this);
}

AudioResult<PulseSinkInfo> PulseConnection::sink_info(const std::string& name) {
    Query<PulseSinkInfo> query;
    // end is nonzero on the closing call (negative on error), so only a real entry sets found.
    auto on_info = [](pa_context*, const pa_sink_info* info, int end, void* data) {
        auto* target = static_cast<Query<PulseSinkInfo>*>(data);
        if (end != 0 || info == nullptr) return;
        target->found = true;
        copy_device_fields(target->info, *info);
        target->info.monitor_source_name = text_or_empty(info->monitor_source_name);
    };
    return query.answer(
        wait(pa_context_get_sink_info_by_name(context_, name.c_str(), on_info, &query)), *this);
}

AudioResult<PulseSourceInfo> PulseConnection::source_info(const std::string& name) {
    Query<PulseSourceInfo> query;
    auto on_info = [](pa_context*, const pa_source_info* info, int end, void* data) {
        auto* target = static_cast<Query<PulseSourceInfo>*>(data);
        if (end != 0 || info == nullptr) return;
        target->found = true;
        copy_device_fields(target->info, *info);
        // A monitor source holds its sink's index in monitor_of_sink; every other source holds
        // PA_INVALID_INDEX.
        target->info.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    };
    return query.answer(
        wait(pa_context_get_source_info_by_name(context_, name.c_str(), on_info, &query)), *this);
}

}  // namespace ostrel::platform
