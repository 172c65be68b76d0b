/*
 * Implements the audio backend interfaces on PulseAudio as a capture-only chain. The backend opens
 * a connection per enumerator; the enumerator picks the default sink's monitor source for render
 * or the default source for capture; the device reads that source's format on activation; and the
 * client opens one corked record stream on it. The connection is shared by every object through
 * shared_ptr, and the stream is shared by the audio client and each capture client. A client needs
 * initialize before capture_service or start. Capture then loops next_packet_size, get_buffer and
 * release_buffer, which map onto peeking and dropping one fragment at a time.
 */
#include "platform/audio/pulse_audio_backend.hpp"

#include <pulse/channelmap.h>
#include <pulse/operation.h>
#include <pulse/sample.h>
#include <pulse/stream.h>

#include <optional>
#include <utility>

#include "platform/audio/pulse_connection.hpp"

namespace ostrel::platform {

namespace {

// Record fragments of 10 ms: packets arrive a few at a time between two drains.
constexpr pa_usec_t kFragmentMicroseconds = 10'000;

// Maps a PulseAudio channel position to its bit in the channel mask of an extensible wave format.
// Mono shares the front-center bit, and positions not listed add no bit.
std::uint32_t speaker_bit(pa_channel_position_t position) {
    switch (position) {
        case PA_CHANNEL_POSITION_FRONT_LEFT:
            return 0x1;
        case PA_CHANNEL_POSITION_FRONT_RIGHT:
            return 0x2;
        case PA_CHANNEL_POSITION_MONO:
        case PA_CHANNEL_POSITION_FRONT_CENTER:
            return 0x4;
        case PA_CHANNEL_POSITION_LFE:
            return 0x8;
        case PA_CHANNEL_POSITION_REAR_LEFT:
            return 0x10;
        case PA_CHANNEL_POSITION_REAR_RIGHT:
            return 0x20;
        case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
            return 0x40;
        case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
            return 0x80;
        case PA_CHANNEL_POSITION_REAR_CENTER:
            return 0x100;
        case PA_CHANNEL_POSITION_SIDE_LEFT:
            return 0x200;
        case PA_CHANNEL_POSITION_SIDE_RIGHT:
            return 0x400;
        case PA_CHANNEL_POSITION_TOP_CENTER:
            return 0x800;
        case PA_CHANNEL_POSITION_TOP_FRONT_LEFT:
            return 0x1000;
        case PA_CHANNEL_POSITION_TOP_FRONT_CENTER:
            return 0x2000;
        case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT:
            return 0x4000;
        case PA_CHANNEL_POSITION_TOP_REAR_LEFT:
            return 0x8000;
        case PA_CHANNEL_POSITION_TOP_REAR_CENTER:
            return 0x10000;
        case PA_CHANNEL_POSITION_TOP_REAR_RIGHT:
            return 0x20000;
        default:
            return 0;
    }
}

// Describes the device's native spec as an extensible format. For example, stereo FLOAT32LE at
// 48,000 Hz with the map front-left, front-right gives float, 2 channels, 32 bits and mask 0x3.
WaveFormat mix_format_of(const pa_sample_spec& spec, const pa_channel_map& map) {
    std::uint32_t mask = 0;
    // Positions with no bit, or repeated positions, leave the mask unchanged, so the mask can hold
    // fewer bits than there are channels.
    for (unsigned channel = 0; channel < map.channels; ++channel) {
        mask |= speaker_bit(map.map[channel]);
    }
    const auto channels = static_cast<std::uint16_t>(spec.channels);
    switch (spec.format) {
        case PA_SAMPLE_FLOAT32LE:
        // Big-endian and little-endian samples get the same description, and sample_spec_of maps
        // either one back to the little-endian format.
        case PA_SAMPLE_FLOAT32BE:
            return extensible_wave_format(kSubFormatIeeeFloat, channels, spec.rate, 32, mask);
        case PA_SAMPLE_U8:
            return extensible_wave_format(kSubFormatPcm, channels, spec.rate, 8, mask);
        case PA_SAMPLE_S24LE:
        case PA_SAMPLE_S24BE:
            return extensible_wave_format(kSubFormatPcm, channels, spec.rate, 24, mask);
        case PA_SAMPLE_S32LE:
        case PA_SAMPLE_S32BE:
        // S24_32 samples occupy 32 bits each, so they are described as 32-bit PCM.
        case PA_SAMPLE_S24_32LE:
        case PA_SAMPLE_S24_32BE:
            return extensible_wave_format(kSubFormatPcm, channels, spec.rate, 32, mask);
        default:  // 16-bit and companded samples
            return extensible_wave_format(kSubFormatPcm, channels, spec.rate, 16, mask);
    }
}

// The sample spec of a requested format, or nothing when PulseAudio cannot
// record in it.
std::optional<pa_sample_spec> sample_spec_of(const WaveFormat& format) {
    const bool extensible = format.format_tag == kFormatTagExtensible;
    const bool is_float = format.format_tag == kFormatTagIeeeFloat ||
                          (extensible && format.sub_format == kSubFormatIeeeFloat);
    const bool is_integer =
        format.format_tag == kFormatTagPcm || (extensible && format.sub_format == kSubFormatPcm);
    pa_sample_spec spec{};
    // Only little-endian PulseAudio formats are produced, and 24-bit maps to the packed three-byte
    // format.
    if (is_float && format.bits_per_sample == 32) {
        spec.format = PA_SAMPLE_FLOAT32LE;
    } else if (is_integer && format.bits_per_sample == 8) {
        spec.format = PA_SAMPLE_U8;
    } else if (is_integer && format.bits_per_sample == 16) {
        spec.format = PA_SAMPLE_S16LE;
    } else if (is_integer && format.bits_per_sample == 24) {
        spec.format = PA_SAMPLE_S24LE;
    } else if (is_integer && format.bits_per_sample == 32) {
        spec.format = PA_SAMPLE_S32LE;
    } else {
        return std::nullopt;
    }
    spec.rate = format.samples_per_sec;
    spec.channels = static_cast<std::uint8_t>(format.channels);
    // Besides a channel count in range and a spec PulseAudio accepts, the block alignment must be
    // packed. For example, 2 channels of 32-bit float need block_align 8, and 24-bit stereo needs
    // 6.
    if (format.channels == 0 || format.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec) ||
        format.block_align != format.channels * (format.bits_per_sample / 8)) {
        return std::nullopt;
    }
    return spec;
}

// A record stream and the packet currently taken from it.
class PulseStream {
public:
    // Takes over one reference to stream. frame_size is the size in bytes of one frame of the
    // stream's spec.
    PulseStream(std::shared_ptr<PulseConnection> connection, pa_stream* stream,
                std::size_t frame_size)
        : connection_(std::move(connection)), stream_(stream), frame_size_(frame_size) {}

    // A fragment that is still peeked is dropped before disconnecting, and the reference is
    // released last.
    ~PulseStream() {
        if (held_) pa_stream_drop(stream_);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    // A copy would release the same stream reference twice.
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    PulseConnection& connection() { return *connection_; }
    pa_stream* stream() { return stream_; }

    // Blocks until the server answers; true pauses data flow and false resumes it. A failed wait
    // returns its own error, and a refusal by the server returns the connection's last error.
    AudioStatus cork(bool paused) {
        bool succeeded = false;
        auto on_done = [](pa_stream*, int success, void* data) {
            *static_cast<bool*>(data) = success != 0;
        };
        auto done = connection_->wait(pa_stream_cork(stream_, paused ? 1 : 0, on_done, &succeeded));
        if (!done) return done;
        if (!succeeded) return std::unexpected(connection_->last_error());
        return {};
    }

    AudioResult<std::uint32_t> next_frames() {
        // Dispatching pending events first means a stream that failed since the last call is seen
        // before peeking.
        if (auto alive = check_alive(); !alive) return std::unexpected(alive.error());
        // While a fragment is held, repeated calls return its frame count without peeking again.
        while (!held_) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream_, &data, &bytes) < 0) {
                return std::unexpected(connection_->last_error());
            }
            // An empty record queue means no packet is waiting.
            if (bytes == 0) return 0;
            if (bytes < frame_size_) {
                // Less than one frame cannot be handed out; skip it.
                pa_stream_drop(stream_);
                continue;
            }
            held_ = true;
            data_ = static_cast<const std::uint8_t*>(data);
            bytes_ = bytes;
        }
        // Frames round down. For example, 3844 bytes with an 8-byte frame give 480 frames, and the
        // leftover bytes go with the fragment when it is dropped.
        return static_cast<std::uint32_t>(bytes_ / frame_size_);
    }

    AudioResult<CapturePacket> packet() {
        auto frames = next_frames();
        if (!frames) return std::unexpected(frames.error());
        // No waiting data yields an empty packet rather than an error.
        if (*frames == 0) return CapturePacket{};
        // A peeked fragment with a null pointer is a hole in the record stream, and it is handed
        // out as silence with no data.
        return CapturePacket{data_, *frames, data_ == nullptr ? kBufferFlagSilent : 0u};
    }

    AudioStatus release(std::uint32_t frames) {
        // Releasing zero frames does nothing and keeps any held fragment.
        if (frames == 0) return {};
        // Only the whole held fragment can be released. A partial release is refused and leaves
        // the fragment held.
        if (!held_ || frames != bytes_ / frame_size_) {
            return std::unexpected(AudioError::from_code(kErrorInvalidSize));
        }
        // The state is cleared before dropping, so a failed drop still leaves nothing held.
        held_ = false;
        data_ = nullptr;
        bytes_ = 0;
        if (pa_stream_drop(stream_) < 0) return std::unexpected(connection_->last_error());
        return {};
    }

private:
    AudioStatus check_alive() {
        if (auto pending = connection_->dispatch_pending(); !pending) return pending;
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            AudioError error = connection_->last_error();
            // The stream ended while the server is still there: its device went away.
            error.code = kErrorDeviceInvalidated;
            return std::unexpected(error);
        }
        return {};
    }

    std::shared_ptr<PulseConnection> connection_;
    pa_stream* stream_;
    std::size_t frame_size_;
    bool held_ = false;
    const std::uint8_t* data_ = nullptr;
    std::size_t bytes_ = 0;
};

class PulseCaptureClient final : public CaptureClient {
public:
    // Shares the stream with the audio client, and every call forwards to the same held-fragment
    // state.
    explicit PulseCaptureClient(std::shared_ptr<PulseStream> stream) : stream_(std::move(stream)) {}
    AudioResult<std::uint32_t> next_packet_size() override { return stream_->next_frames(); }
    AudioResult<CapturePacket> get_buffer() override { return stream_->packet(); }
    AudioStatus release_buffer(std::uint32_t frames) override { return stream_->release(frames); }

private:
    std::shared_ptr<PulseStream> stream_;
};

class PulseAudioClient final : public AudioClient {
public:
    // Copies the source's spec and map at activation, so later changes on the server are not seen
    // by mix_format or initialize.
    PulseAudioClient(std::shared_ptr<PulseConnection> connection, std::string source_name,
                     bool render_endpoint, const PulseSourceInfo& source)
        : connection_(std::move(connection)),
          source_name_(std::move(source_name)),
          render_endpoint_(render_endpoint),
          device_spec_(source.sample_spec),
          device_map_(source.channel_map) {}

    AudioStatus initialize(ShareMode share_mode, std::uint32_t stream_flags,
                           std::int64_t /*buffer_duration*/, std::int64_t /*periodicity*/,
                           const WaveFormat& format) override {
        // Only one initialize can succeed per client.
        if (stream_) return std::unexpected(AudioError::from_code(kErrorAlreadyInitialized));
        if (share_mode != ShareMode::Shared) {
            return std::unexpected(AudioError::from_code(kErrorExclusiveModeNotAllowed));
        }
        // Only capture streams exist here: loopback on a render endpoint, plain
        // capture on a capture endpoint.
        if (((stream_flags & kStreamFlagLoopback) != 0) != render_endpoint_) {
            return std::unexpected(AudioError::from_code(kErrorWrongEndpointType));
        }
        auto spec = sample_spec_of(format);
        if (!spec) return std::unexpected(AudioError::from_code(kErrorUnsupportedFormat));
        // Without auto-conversion, the request must equal the device's own format, compared as
        // PulseAudio specs after the same mapping.
        if ((stream_flags & kStreamFlagAutoConvertPcm) == 0) {
            auto mix = sample_spec_of(mix_format_of(device_spec_, device_map_));
            if (!mix || !pa_sample_spec_equal(&*mix, &*spec)) {
                return std::unexpected(AudioError::from_code(kErrorUnsupportedFormat));
            }
        }
        // The device map is kept when the channel counts agree. Otherwise PulseAudio's default map
        // for the requested count is used, for example mono from a stereo device.
        pa_channel_map map = device_map_;
        if (spec->channels != device_map_.channels) {
            pa_channel_map_init_extend(&map, spec->channels, PA_CHANNEL_MAP_DEFAULT);
        }

        pa_stream* stream =
            pa_stream_new(connection_->context(),
                          render_endpoint_ ? "Ostrel loopback" : "Ostrel microphone", &*spec, &map);
        if (stream == nullptr) return std::unexpected(connection_->last_error());
        // Wrapped at once, so every early return below disconnects and releases the stream.
        auto owned = std::make_shared<PulseStream>(connection_, stream, pa_frame_size(&*spec));

        // The server's own maximum queue, whatever buffer_duration asks: some sources
        // deliver in bursts longer than a short buffer and would overflow it.
        pa_buffer_attr attributes;
        // -1 asks the server for its default for a field; fragsize is the only field set.
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        attributes.tlength = static_cast<std::uint32_t>(-1);
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        // 10 ms in bytes of the requested spec. For example, 48,000 Hz stereo float gives 480
        // frames of 8 bytes, or 3840 bytes.
        attributes.fragsize =
            static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentMicroseconds, &*spec));
        // START_CORKED keeps data from flowing until start(). DONT_MOVE keeps the stream on this
        // source, so losing the source ends the stream and check_alive reports the device as
        // invalidated. ADJUST_LATENCY asks the server to fit the source's latency to the fragment
        // size.
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream, source_name_.c_str(), &attributes, flags) < 0) {
            return std::unexpected(connection_->last_error());
        }
        // Runs the connection's loop until the stream leaves the unconnected and creating states.
        auto settled = connection_->run_until([stream] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            return state != PA_STREAM_UNCONNECTED && state != PA_STREAM_CREATING;
        });
        if (!settled) return settled;
        // FAILED or TERMINATED at this point fails initialize, and owned releases the stream on
        // return.
        if (pa_stream_get_state(stream) != PA_STREAM_READY) {
            AudioError error = connection_->last_error();
            // The source disappeared between activation and now.
            if (error.code == kErrorNotFound) error.code = kErrorDeviceInvalidated;
            return std::unexpected(error);
        }
        // Stored only once the stream is ready, so after a failed initialize the client is still
        // uninitialized and initialize can be called again.
        stream_ = std::move(owned);
        return {};
    }

    AudioResult<WaveFormat> mix_format() override {
        // Derived from the spec captured at activation, with no call to the server.
        return mix_format_of(device_spec_, device_map_);
    }

    AudioResult<std::unique_ptr<CaptureClient>> capture_service() override {
        if (!stream_) return std::unexpected(AudioError::from_code(kErrorNotInitialized));
        // Every capture client shares the one stream, so the stream stays alive after this client
        // is destroyed.
        return std::make_unique<PulseCaptureClient>(stream_);
    }

    AudioStatus start() override {
        if (!stream_) return std::unexpected(AudioError::from_code(kErrorNotInitialized));
        // A second start without a stop is refused.
        if (running_) return std::unexpected(AudioError::from_code(kErrorNotStopped));
        auto started = stream_->cork(false);
        // running_ changes only when the server has accepted the uncork.
        if (started) running_ = true;
        return started;
    }

    AudioStatus stop() override {
        if (!stream_) return std::unexpected(AudioError::from_code(kErrorNotInitialized));
        // Stopping a stream that is not running succeeds without calling the server.
        if (!running_) return {};
        // Cleared before corking, so after a failed cork the client still counts as stopped and
        // the next start tries to uncork again.
        running_ = false;
        return stream_->cork(true);
    }

private:
    std::shared_ptr<PulseConnection> connection_;
    std::string source_name_;
    bool render_endpoint_;
    pa_sample_spec device_spec_;
    pa_channel_map device_map_;
    std::shared_ptr<PulseStream> stream_;
    bool running_ = false;
};

class PulseAudioDevice final : public AudioDevice {
public:
    PulseAudioDevice(std::shared_ptr<PulseConnection> connection, std::string source_name,
                     bool render_endpoint)
        : connection_(std::move(connection)),
          source_name_(std::move(source_name)),
          render_endpoint_(render_endpoint) {}

    AudioResult<std::unique_ptr<AudioClient>> activate() override {
        // Queries the source again on each activation, so a source removed since enumeration fails
        // here.
        auto source = connection_->source_info(source_name_);
        if (!source) {
            AudioError error = source.error();
            // A source that no longer exists is reported as the device being invalidated.
            if (error.code == kErrorNotFound) error.code = kErrorDeviceInvalidated;
            return std::unexpected(error);
        }
        return std::make_unique<PulseAudioClient>(connection_, source_name_, render_endpoint_,
                                                  *source);
    }

private:
    std::shared_ptr<PulseConnection> connection_;
    std::string source_name_;
    bool render_endpoint_;
};

class PulseDeviceEnumerator final : public DeviceEnumerator {
public:
    explicit PulseDeviceEnumerator(std::shared_ptr<PulseConnection> connection)
        : connection_(std::move(connection)) {}

    AudioResult<std::unique_ptr<AudioDevice>> default_audio_endpoint(DataFlow flow,
                                                                     DeviceRole) override {
        auto server = connection_->server_info();
        if (!server) return std::unexpected(server.error());
        if (flow == DataFlow::Render) {
            if (server->default_sink_name.empty()) {
                return std::unexpected(AudioError{kErrorNotFound, "There is no output device"});
            }
            auto sink = connection_->sink_info(server->default_sink_name);
            if (!sink) return std::unexpected(sink.error());
            if (sink->monitor_source_name.empty()) {
                return std::unexpected(
                    AudioError{kErrorNotFound, "The output device cannot be recorded"});
            }
            // The monitor source records what the sink plays, so this device is a render endpoint,
            // and initialize demands the loopback flag for it.
            return std::make_unique<PulseAudioDevice>(connection_, sink->monitor_source_name, true);
        }
        if (server->default_source_name.empty()) {
            return std::unexpected(AudioError{kErrorNotFound, "There is no input device"});
        }
        auto source = connection_->source_info(server->default_source_name);
        if (!source) return std::unexpected(source.error());
        // Uses the name the server reports for the source.
        return std::make_unique<PulseAudioDevice>(connection_, source->name, false);
    }

private:
    std::shared_ptr<PulseConnection> connection_;
};

class PulseAudioBackend final : public AudioBackend {
public:
    explicit PulseAudioBackend(std::optional<std::string> server) : server_(std::move(server)) {}

    // PulseAudio needs nothing per thread.
    AudioStatus initialize_thread() override { return {}; }
    void uninitialize_thread() override {}

    AudioResult<std::unique_ptr<DeviceEnumerator>> create_device_enumerator() override {
        // Each enumerator gets its own connection, which the devices, clients and streams made
        // from it share.
        auto connection = PulseConnection::connect(server_);
        if (!connection) return std::unexpected(connection.error());
        return std::make_unique<PulseDeviceEnumerator>(std::move(*connection));
    }

private:
    std::optional<std::string> server_;
};

}  // namespace

std::shared_ptr<AudioBackend> make_pulse_audio_backend(std::optional<std::string> server) {
    return std::make_shared<PulseAudioBackend>(std::move(server));
}

std::shared_ptr<AudioBackend> default_audio_backend() {
    // Created once on first use; C++ makes this static's initialization safe across threads. Every
    // caller then shares it for the rest of the process.
    static const std::shared_ptr<AudioBackend> backend = make_pulse_audio_backend();
    return backend;
}

}  // namespace ostrel::platform
