// PulseAudio backend of the output-device layer: sinks are the output devices
// and a sink's monitor source carries what it plays.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/audio/output_devices.hpp"

namespace ostrel::platform {

// Buffer bounds print only when both are set. A sink-derived config never sets them, so it gives
// e.g. "OutputConfig { channels: 2, sample_rate: 48000, buffer_size: Unknown, sample_format:
// float32le }".
std::string describe_output_config(const OutputConfig& config) {
    std::string buffer = "Unknown";
    if (config.min_buffer && config.max_buffer) {
        buffer = "Range { min: " + std::to_string(*config.min_buffer) +
                 ", max: " + std::to_string(*config.max_buffer) + " }";
    }
    return "OutputConfig { channels: " + std::to_string(config.channels) +
           ", sample_rate: " + std::to_string(config.sample_rate) + ", buffer_size: " + buffer +
           ", sample_format: " + config.sample_format + " }";
}

namespace {

constexpr const char* kClientName = "Ostrel";
// A server that is not running is not started on the application's behalf.
constexpr pa_context_flags_t kConnectFlags = PA_CONTEXT_NOAUTOSPAWN;
// How long one query may wait for the server before it counts as failed.
constexpr std::chrono::seconds kQueryTimeout{5};
// Blocks of about this length reach the data callback.
constexpr pa_usec_t kFragmentUsec = 20 * PA_USEC_PER_MSEC;

// Errors here are plain text, mostly libpulse's own pa_strerror wording.
template <typename T>
using Expected = std::expected<T, std::string>;

// Null lets libpulse choose its default server.
const char* server_address(const std::optional<std::string>& server) {
    return server ? server->c_str() : nullptr;
}

// name stays unset when the description is null or empty, and device_name() then fails for that
// device. id is the sink name, which default_output_config() uses to query the sink again.
OutputDevice device_from_sink(const pa_sink_info& sink) {
    OutputDevice device;
    device.id = sink.name != nullptr ? sink.name : "";
    if (sink.description != nullptr && sink.description[0] != '\0') {
        device.name = sink.description;
    }
    device.loopback_source = sink.monitor_source_name != nullptr ? sink.monitor_source_name : "";
    return device;
}

// Only channels, rate and format come from the sink; the buffer bounds are left unset.
OutputConfig config_from_sink(const pa_sink_info& sink) {
    OutputConfig config;
    config.channels = sink.sample_spec.channels;
    config.sample_rate = sink.sample_spec.rate;
    const char* format = pa_sample_format_to_string(sink.sample_spec.format);
    config.sample_format = format != nullptr ? format : "invalid";
    return config;
}

// One blocking connection to the server for a few queries.
class Connection {
public:
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // Each pointer is checked, so a Connection whose open() failed partway is torn down correctly.
    ~Connection() {
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_ != nullptr) pa_mainloop_free(loop_);
    }

    // The wait ends on READY or on any state that is no longer good, such as FAILED. A false
    // result from run_until() is reported with the timeout text; a settled but unready context is
    // reported with its errno text, e.g. a refused connection.
    Expected<void> open(const std::optional<std::string>& server) {
        loop_ = pa_mainloop_new();
        if (loop_ == nullptr) return std::unexpected(std::string(pa_strerror(PA_ERR_INTERNAL)));
        context_ = pa_context_new(pa_mainloop_get_api(loop_), kClientName);
        if (context_ == nullptr) return std::unexpected(std::string(pa_strerror(PA_ERR_INTERNAL)));
        if (pa_context_connect(context_, server_address(server), kConnectFlags, nullptr) < 0) {
            return std::unexpected(error_text());
        }
        const bool settled = run_until([this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (!settled) return std::unexpected(std::string(pa_strerror(PA_ERR_TIMEOUT)));
        if (pa_context_get_state(context_) != PA_CONTEXT_READY)
            return std::unexpected(error_text());
        return {};
    }

    pa_context* context() const { return context_; }

    // errno 0 is replaced by PA_ERR_UNKNOWN so the text is never the "OK" message.
    std::string error_text() const {
        const int error = context_ != nullptr ? pa_context_errno(context_) : PA_ERR_INTERNAL;
        return pa_strerror(error != 0 ? error : PA_ERR_UNKNOWN);
    }

    // Runs the operation to its end; an error when it fails or times out.
    Expected<void> finish(pa_operation* operation) {
        // Only a null operation or an unfinished wait counts as failure here. Whether the request
        // itself succeeded is recorded by the callback, as SinkQuery::failed is.
        if (operation == nullptr) return std::unexpected(error_text());
        const bool done = run_until(
            [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        if (!done) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        if (!done) return std::unexpected(std::string(pa_strerror(PA_ERR_TIMEOUT)));
        return {};
    }

private:
    template <typename Done>
    bool run_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + kQueryTimeout;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (pa_mainloop_prepare(loop_, static_cast<int>(left.count())) < 0) return false;
            if (pa_mainloop_poll(loop_) < 0) return false;
            if (pa_mainloop_dispatch(loop_) < 0) return false;
        }
        return true;
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// Collects the answers of a sink query.
struct SinkQuery {
    // devices and configs grow together, one entry per sink, so index i of each describes the same
    // sink.
    std::vector<OutputDevice> devices;
    std::vector<OutputConfig> configs;
    bool failed = false;

    // eol < 0 marks a failed query, eol > 0 the end of the list; only eol == 0 carries a sink.
    static void on_sink(pa_context*, const pa_sink_info* sink, int eol, void* userdata) {
        auto* query = static_cast<SinkQuery*>(userdata);
        if (eol < 0) {
            query->failed = true;
            return;
        }
        if (eol > 0 || sink == nullptr) return;
        query->devices.push_back(device_from_sink(*sink));
        query->configs.push_back(config_from_sink(*sink));
    }
};

// The sink of that name: its device and configuration.
Expected<std::pair<OutputDevice, OutputConfig>> query_sink(Connection& connection,
                                                           const std::string& name) {
    // A by-name query yields at most one sink, hence front(). An empty result reports whatever
    // error the context recorded.
    SinkQuery query;
    auto done = connection.finish(pa_context_get_sink_info_by_name(
        connection.context(), name.c_str(), &SinkQuery::on_sink, &query));
    if (!done) return std::unexpected(done.error());
    if (query.failed || query.devices.empty()) return std::unexpected(connection.error_text());
    return std::pair{std::move(query.devices.front()), std::move(query.configs.front())};
}

// A record stream on a monitor source, run by its own PulseAudio thread.
class PulseInputStream final : public InputStream {
public:
    PulseInputStream(InputDataCallback on_data, StreamErrorCallback on_error)
        : on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}
    PulseInputStream(const PulseInputStream&) = delete;
    PulseInputStream& operator=(const PulseInputStream&) = delete;

    // Callbacks are cleared under the lock, so the loop thread cannot call into this object once
    // the lock is released. The lock is dropped before stop, which joins the loop thread. A loop
    // that failed to start was nulled in build(), and the early return covers it.
    ~PulseInputStream() override {
        if (loop_ == nullptr) return;
        pa_threaded_mainloop_lock(loop_);
        if (stream_ != nullptr) {
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    // The channel count is checked before the narrowing cast, since e.g. 300 channels would wrap
    // to 44 as a uint8_t and then pass pa_sample_spec_valid. Samples always arrive as
    // native-endian float32, and the server converts to that format.
    Expected<void> build(const std::optional<std::string>& server, const OutputDevice& device,
                         const InputStreamConfig& config) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, config.sample_rate,
                                  static_cast<std::uint8_t>(config.channels)};
        if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
            return std::unexpected(std::string(pa_strerror(PA_ERR_INVALID)));
        }
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) return std::unexpected(std::string(pa_strerror(PA_ERR_INTERNAL)));
        // The thread starts before the lock is taken, so the callbacks run during connect() can
        // signal the waits there.
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            return std::unexpected(std::string(pa_strerror(PA_ERR_INTERNAL)));
        }
        pa_threaded_mainloop_lock(loop_);
        auto built = connect(server, device, spec);
        // ready_ is set under the lock, so state callbacks during build() never reach on_error_;
        // build()'s own return carries those failures.
        if (built) ready_ = true;
        pa_threaded_mainloop_unlock(loop_);
        return built;
    }

    // The stream was created corked, so uncorking (0) is what starts delivery.
    // pa_threaded_mainloop_wait releases the lock while it sleeps; on_done's signal wakes it.
    // result lives on the stack until the operation leaves RUNNING, so the callback's pointer
    // stays valid.
    Expected<void> play() override {
        pa_threaded_mainloop_lock(loop_);
        CorkResult result{loop_};
        pa_operation* operation = pa_stream_cork(stream_, 0, &CorkResult::on_done, &result);
        Expected<void> answer;
        if (operation == nullptr) {
            answer = std::unexpected(error_text());
        } else {
            while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
                pa_threaded_mainloop_wait(loop_);
            }
            pa_operation_unref(operation);
            if (!result.success) answer = std::unexpected(error_text());
        }
        pa_threaded_mainloop_unlock(loop_);
        return answer;
    }

private:
    struct CorkResult {
        pa_threaded_mainloop* loop;
        bool success = false;
        // success is nonzero when the server accepted the cork change.
        static void on_done(pa_stream*, int success, void* userdata) {
            auto* result = static_cast<CorkResult*>(userdata);
            result->success = success != 0;
            pa_threaded_mainloop_signal(result->loop, 0);
        }
    };

    // With the loop locked.
    Expected<void> connect(const std::optional<std::string>& server, const OutputDevice& device,
                           const pa_sample_spec& spec) {
        // The state callback is set before connecting, so every state change signals the wait
        // below.
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName);
        if (context_ == nullptr) return std::unexpected(std::string(pa_strerror(PA_ERR_INTERNAL)));
        pa_context_set_state_callback(context_, &PulseInputStream::on_context_state, this);
        if (pa_context_connect(context_, server_address(server), kConnectFlags, nullptr) < 0) {
            return std::unexpected(error_text());
        }
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(error_text());
            pa_threaded_mainloop_wait(loop_);
        }

        pa_channel_map map;
        // A default map for the requested channel count, e.g. front left and right for 2.
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(context_, "Output capture", &spec, &map);
        if (stream_ == nullptr) return std::unexpected(error_text());
        pa_stream_set_state_callback(stream_, &PulseInputStream::on_stream_state, this);
        pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);

        pa_buffer_attr attr;
        // All 0xff bytes make each field (uint32_t)-1, which libpulse reads as "server default".
        std::memset(&attr, 0xff, sizeof attr);  // every field: the server's choice
        // fragsize is 20 ms of the requested spec; at 48 000 Hz stereo float that is 48 000 × 0.02
        // × 2 × 4 = 7 680 bytes.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
        // The stream must fail rather than be moved to another source (such as
        // a microphone) when the device goes away.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        // Records from the sink's monitor source, so the stream carries what the sink plays.
        if (pa_stream_connect_record(stream_, device.loopback_source.c_str(), &attr, flags) < 0) {
            return std::unexpected(error_text());
        }
        // Each stream state change signals the loop, so this wakes until READY or a failed state.
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) return std::unexpected(error_text());
            pa_threaded_mainloop_wait(loop_);
        }
        return {};
    }

    std::string error_text() const {
        const int error = context_ != nullptr ? pa_context_errno(context_) : PA_ERR_INTERNAL;
        return pa_strerror(error != 0 ? error : PA_ERR_UNKNOWN);
    }

    // On the loop thread, with the loop locked.
    void report_failure() {
        // A failed stream also makes the context fail, so both state callbacks may land here.
        // failure_reported_ limits on_error_ to one call per stream.
        if (!ready_ || failure_reported_) return;
        failure_reported_ = true;
        const std::string text = error_text();
        try {
            on_error_(text);
        } catch (...) {
            // Nothing may unwind into the PulseAudio thread.
        }
    }

    static void on_context_state(pa_context* context, void* userdata) {
        auto* self = static_cast<PulseInputStream*>(userdata);
        // The signal is sent for every state, not only failures, so connect()'s wait loops can
        // recheck.
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) self->report_failure();
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void on_stream_state(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseInputStream*>(userdata);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) self->report_failure();
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    // Drains every readable fragment in one call. A zero size means the buffer is empty, and a
    // failed peek stops the drain.
    static void on_read(pa_stream* stream, std::size_t, void* userdata) {
        auto* self = static_cast<PulseInputStream*>(userdata);
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // A null pointer with a nonzero size is a hole in the recording. It is not delivered
            // but must still be dropped to move past it.
            if (data != nullptr) self->deliver(data, bytes);  // no data: a hole, skipped
            pa_stream_drop(stream);
        }
    }

    void deliver(const void* data, std::size_t bytes) {
        // A trailing partial sample is ignored: 10 bytes give 2 floats, and the last 2 bytes are
        // not delivered.
        const std::size_t count = bytes / sizeof(float);
        if (count == 0) return;
        std::span<const float> samples;
        // A misaligned fragment is copied into scratch_ so the span holds properly aligned floats.
        // scratch_ keeps its capacity across reads.
        if (reinterpret_cast<std::uintptr_t>(data) % alignof(float) == 0) {
            samples = {static_cast<const float*>(data), count};
        } else {
            scratch_.resize(count);
            std::memcpy(scratch_.data(), data, count * sizeof(float));
            samples = scratch_;
        }
        try {
            on_data_(samples);
        } catch (...) {
            // Nothing may unwind into the PulseAudio thread.
        }
    }

    InputDataCallback on_data_;
    StreamErrorCallback on_error_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;             // with the loop locked
    bool failure_reported_ = false;  // with the loop locked
    std::vector<float> scratch_;     // loop thread only
};

// Each query opens and closes its own short-lived Connection. Only the input stream keeps a
// connection, on its own threaded loop.
class PulseOutputDeviceHost final : public OutputDeviceHost {
public:
    explicit PulseOutputDeviceHost(std::optional<std::string> server)
        : server_(std::move(server)) {}

    // Every failure, including a server with no default sink (empty name), comes back as nullopt.
    std::optional<OutputDevice> default_output_device() override {
        Connection connection;
        if (!connection.open(server_)) return std::nullopt;
        std::string name;
        auto done = connection.finish(pa_context_get_server_info(
            connection.context(),
            [](pa_context*, const pa_server_info* info, void* userdata) {
                if (info != nullptr && info->default_sink_name != nullptr) {
                    *static_cast<std::string*>(userdata) = info->default_sink_name;
                }
            },
            &name));
        // name stays empty when the server reports no default sink, since the callback only writes
        // a non-null name.
        if (!done || name.empty()) return std::nullopt;
        auto sink = query_sink(connection, name);
        if (!sink) return std::nullopt;
        return std::move(sink->first);
    }

    // Only the devices are returned; the configs collected with them are discarded.
    Expected<std::vector<OutputDevice>> output_devices() override {
        Connection connection;
        if (auto opened = connection.open(server_); !opened) {
            return std::unexpected(opened.error());
        }
        SinkQuery query;
        auto done = connection.finish(
            pa_context_get_sink_info_list(connection.context(), &SinkQuery::on_sink, &query));
        if (!done) return std::unexpected(done.error());
        if (query.failed) return std::unexpected(connection.error_text());
        return std::move(query.devices);
    }

    // Uses the name taken from the sink's description when it was enumerated, without contacting
    // the server.
    Expected<std::string> device_name(const OutputDevice& device) override {
        if (!device.name) return std::unexpected("The device has no name");
        return *device.name;
    }

    // Queries the sink by its id (its PulseAudio name), so the config reflects the sink's current
    // sample spec.
    Expected<OutputConfig> default_output_config(const OutputDevice& device) override {
        Connection connection;
        if (auto opened = connection.open(server_); !opened) {
            return std::unexpected(opened.error());
        }
        auto sink = query_sink(connection, device.id);
        if (!sink) return std::unexpected(sink.error());
        return std::move(sink->second);
    }

    Expected<std::unique_ptr<InputStream>> build_input_stream(
        const OutputDevice& device, const InputStreamConfig& config, InputDataCallback on_data,
        StreamErrorCallback on_error) override {
        // On a failed build() the unique_ptr deletes the stream, and its destructor tears down
        // whatever build() had set up.
        auto stream = std::make_unique<PulseInputStream>(std::move(on_data), std::move(on_error));
        if (auto built = stream->build(server_, device, config); !built) {
            return std::unexpected(built.error());
        }
        return std::unique_ptr<InputStream>(std::move(stream));
    }

private:
    std::optional<std::string> server_;
};

}  // namespace

std::unique_ptr<OutputDeviceHost> make_pulse_output_host(std::optional<std::string> server) {
    return std::make_unique<PulseOutputDeviceHost>(std::move(server));
}

OutputDeviceHost& default_output_host() {
    // Never destroyed: a capture thread may still use it while the process exits.
    static OutputDeviceHost* const host = make_pulse_output_host().release();
    return *host;
}

}  // namespace ostrel::platform
