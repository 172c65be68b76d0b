#pragma once
// One connection to a PulseAudio server, driven by its own main loop on the
// thread that uses it (the loop runs only inside the calls below, so the
// connection is single-threaded and needs no locking). The blocking calls wait
// at most kPulseTimeout. Failures are mapped to the audio layer's codes by
// pulse_error().

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/sample.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/audio_error.hpp"

namespace ostrel::platform {

inline constexpr std::chrono::milliseconds kPulseTimeout{5000};

// The audio layer's error for a PulseAudio error code (PA_ERR_*), described by
// PulseAudio's own text: access failures are kErrorAccessDenied, missing
// entities kErrorNotFound, killed streams kErrorDeviceInvalidated, a refused or
// lost connection kErrorServiceNotRunning; anything else is kErrorFail.
AudioError pulse_error(int pa_error_code);

struct PulseServerInfo {
    std::string default_sink_name;    // "" when the server has no default sink
    std::string default_source_name;  // "" when the server has no default source
};

struct PulseSinkInfo {
    std::string name;
    std::string description;
    pa_sample_spec sample_spec{};
    pa_channel_map channel_map{};
    std::string monitor_source_name;
};

struct PulseSourceInfo {
    std::string name;
    std::string description;
    pa_sample_spec sample_spec{};
    pa_channel_map channel_map{};
    bool is_monitor = false;  // the monitor of a sink
};

class PulseConnection {
public:
    // Connects to server ("unix:/path/native", ...), or to libpulse's default server
    // when none is given; never spawns a server.
    static AudioResult<std::shared_ptr<PulseConnection>> connect(
        const std::optional<std::string>& server);

    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_context* context() const { return context_; }

    // Handles whatever the server has sent, without waiting. An error when the
    // connection is lost.
    AudioStatus dispatch_pending();
    // Runs the main loop until done() answers true. An error when the connection
    // fails first or kPulseTimeout passes.
    AudioStatus run_until(const std::function<bool()>& done);
    // Waits for an operation to complete and releases it (null: the call that
    // should have made it failed). An error when it could not complete.
    AudioStatus wait(pa_operation* operation);
    // The error of the last failed request or of the lost connection.
    AudioError last_error() const;

    AudioResult<PulseServerInfo> server_info();
    AudioResult<PulseSinkInfo> sink_info(const std::string& name);
    AudioResult<PulseSourceInfo> source_info(const std::string& name);

private:
    PulseConnection() = default;
    bool failed() const;

    pa_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace ostrel::platform
