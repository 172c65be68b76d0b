#include "audio_capture/capture_thread.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "audio_capture/fir_resampler.hpp"
#include "audio_capture/microphone_errors.hpp"
#include "main/panic.hpp"

namespace ostrel {

namespace {

using platform::AudioError;
using platform::AudioResult;

// A call that succeeds without yielding its object fails its step.
template <typename T>
AudioResult<std::unique_ptr<T>> require_object(AudioResult<std::unique_ptr<T>> result) {
    if (result && !*result) {
        return std::unexpected(AudioError::from_code(platform::kErrorPointer));
    }
    return result;
}

// Undoes initialize_thread when the capture ends, after every object is released.
class ThreadScope {
public:
    explicit ThreadScope(platform::AudioBackend& backend) : backend_(backend) {}
    ~ThreadScope() { backend_.uninitialize_thread(); }
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

private:
    platform::AudioBackend& backend_;
};

bool is_float_format(const platform::WaveFormat& mix) {
    return mix.format_tag == platform::kFormatTagIeeeFloat ||
           (mix.format_tag == platform::kFormatTagExtensible && mix.sub_format.data1 == 3);
}

// The sample kind of a mix format, or nothing when it is not supported. The
// format is float for the float tag or an extensible float sub-format; any
// other format is taken as signed integers of its width.
std::optional<SampleKind> sample_kind_of(const platform::WaveFormat& mix) {
    if (is_float_format(mix)) {
        if (mix.bits_per_sample == 32) return SampleKind::Float32;
        return std::nullopt;
    }
    switch (mix.bits_per_sample) {
        case 16:
            return SampleKind::Int16;
        case 24:
            return SampleKind::Int24;
        case 32:
            return SampleKind::Int32;
        default:
            return std::nullopt;
    }
}

std::string unsupported_format_text(const platform::WaveFormat& mix) {
    char text[96];
    std::snprintf(text, sizeof text, "Unsupported audio format: tag 0x%x, %u bit, float=%s",
                  static_cast<unsigned>(mix.format_tag), static_cast<unsigned>(mix.bits_per_sample),
                  is_float_format(mix) ? "true" : "false");
    return text;
}

std::string step_text(bool is_mic, const char* system_text, const char* mic_prefix,
                      const AudioError& error) {
    if (is_mic) return microphone_error_text(error, mic_prefix);
    return std::string(system_text) + error.text();
}

}  // namespace

platform::WaveFormat capture_request_format() {
    return platform::basic_wave_format(platform::kFormatTagIeeeFloat, 1, kResamplerOutputRate, 32);
}

Status capture_device(StartupSender& sender, const SharedFlag& capturing,
                      const SharedCaptureBuffer& buffer, bool is_mic,
                      platform::AudioBackend& backend) {
    if (auto initialized = backend.initialize_thread(); !initialized) {
        return std::unexpected("COM init failed: " + initialized.error().text());
    }
    // Declared before the objects, so it runs after all of them are released
    // (capture client, audio client, device, enumerator: the reverse order).
    ThreadScope thread_scope(backend);

    auto enumerator = require_object(backend.create_device_enumerator());
    if (!enumerator) {
        return std::unexpected("Failed to create device enumerator: " + enumerator.error().text());
    }

    auto device =
        require_object(is_mic ? (*enumerator)
                                    ->default_audio_endpoint(platform::DataFlow::Capture,
                                                             platform::DeviceRole::Communications)
                              : (*enumerator)
                                    ->default_audio_endpoint(platform::DataFlow::Render,
                                                             platform::DeviceRole::Console));
    if (!device) {
        return std::unexpected(step_text(is_mic, "Failed to get default output device: ",
                                         "No microphone found", device.error()));
    }

    const std::uint32_t loopback = is_mic ? 0 : platform::kStreamFlagLoopback;
    std::unique_ptr<platform::AudioClient> client;
    StreamFormat format;

    // First attempt: 16 kHz mono float, converted by the audio system.
    {
        auto first = require_object((*device)->activate());
        if (first) {
            const std::uint32_t flags = platform::kStreamFlagAutoConvertPcm |
                                        platform::kStreamFlagSrcDefaultQuality | loopback;
            if ((*first)->initialize(platform::ShareMode::Shared, flags, kCaptureBufferDuration,
                                     kCapturePeriodicity, capture_request_format())) {
                client = std::move(*first);
                format = StreamFormat{kResamplerOutputRate, 1, 4, SampleKind::Float32};
            }
        }
        // A refused first client is released here; its error is never reported.
    }

    // Second attempt: the endpoint's own mix format.
    if (!client) {
        auto second = require_object((*device)->activate());
        if (!second) {
            return std::unexpected(step_text(is_mic, "Failed to activate audio client: ",
                                             "Failed to open microphone", second.error()));
        }
        client = std::move(*second);
        auto mix = client->mix_format();
        if (!mix) return std::unexpected("Failed to get mix format: " + mix.error().text());
        auto kind = sample_kind_of(*mix);
        // A format without channels, frames or a rate cannot be captured either.
        if (mix->channels == 0 || mix->block_align == 0 || mix->samples_per_sec == 0) {
            kind.reset();
        }
        auto initialized = client->initialize(platform::ShareMode::Shared, loopback,
                                              kCaptureBufferDuration, kCapturePeriodicity, *mix);
        if (!kind) return std::unexpected(unsupported_format_text(*mix));
        if (!initialized) {
            return std::unexpected(step_text(is_mic, "Failed to initialize loopback capture: ",
                                             "Failed to initialize microphone capture",
                                             initialized.error()));
        }
        format = StreamFormat{mix->samples_per_sec, mix->channels, mix->block_align, *kind};
    }

    auto capture_client = require_object(client->capture_service());
    if (!capture_client) {
        return std::unexpected("Failed to get capture client: " + capture_client.error().text());
    }
    if (auto started = client->start(); !started) {
        return std::unexpected("Failed to start audio client: " + started.error().text());
    }

    Status result;
    {
        FirResampler resampler(format.sample_rate);
        sender.send(format.sample_rate);
        result = capture_loop(*capturing, **capture_client, format, resampler, *buffer);
        // The stop's outcome changes nothing: the capture is over either way.
        (void)client->stop();
    }
    return result;
}

void run_capture_thread(StartupSender sender, SharedFlag capturing, SharedCaptureBuffer buffer,
                        bool is_mic, std::shared_ptr<platform::AudioBackend> backend) {
    auto result = capture_device(sender, capturing, buffer, is_mic, *backend);
    if (result) return;
    // After a successful start nobody receives any more; the send then fails quietly.
    sender.send(std::unexpected(result.error()));
    if (capturing->load()) {
        auto guard = buffer->lock();
        if (!guard.poisoned()) guard->error = result.error();
    }
}

Result<std::uint32_t> start_capture(CaptureHandle& handle,
                                    std::shared_ptr<platform::AudioBackend> backend) {
    if (handle.capturing->exchange(true)) return std::unexpected("Already capturing");

    auto [sender, receiver] = make_channel<CaptureStartup>();
    std::thread thread = spawn_thread([sender = std::move(sender), capturing = handle.capturing,
                                       buffer = handle.buffer, is_mic = handle.is_mic,
                                       backend = std::move(backend)]() mutable {
        run_capture_thread(std::move(sender), capturing, buffer, is_mic, backend);
    });
    // Replacing an earlier handle lets that thread run on, detached.
    handle.thread = JoinHandle(std::move(thread));

    auto stop_and_join = [&handle] {
        handle.capturing->store(false);
        JoinHandle joined = std::move(*handle.thread);
        handle.thread.reset();
        joined.join();
    };

    auto message = receiver.receive_for(kCaptureStartupWait);
    if (message) {
        if (*message) return **message;
        stop_and_join();
        return std::unexpected(message->error());
    }
    // No message in time, or the thread ended without one.
    stop_and_join();
    return std::unexpected("Timeout waiting for audio capture to start");
}

Result<std::uint32_t> start_capture(CaptureHandle& handle) {
    return start_capture(handle, platform::default_audio_backend());
}

}  // namespace ostrel
