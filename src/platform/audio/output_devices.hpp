#pragma once
// Output devices as the diagnostic capture sees them: enumeration, the default
// device, its configuration, and an input stream that records what a device
// plays (a loopback stream). On Linux the devices are the PulseAudio sinks and
// a sink is recorded through its monitor source.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::platform {

struct OutputDevice {
    std::string id;                   // the system's identifier (the sink name)
    std::optional<std::string> name;  // display name, when the device has one
    std::string loopback_source;      // where its played sound can be recorded
};

// A device's own output configuration.
struct OutputConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;            // Hz
    std::optional<std::uint32_t> min_buffer;  // frames; nothing when unknown
    std::optional<std::uint32_t> max_buffer;  // frames; nothing when unknown
    std::string sample_format;                // the system's name, e.g. "s16le"
};

// One line: "OutputConfig { channels: 2, sample_rate: 44100, buffer_size:
// Unknown, sample_format: s16le }".
std::string describe_output_config(const OutputConfig& config);

// An input stream of interleaved 32-bit float samples in the device's default
// buffer size.
struct InputStreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
};

// Called on the stream's own thread once per delivered block.
using InputDataCallback = std::function<void(std::span<const float> samples)>;
// Called on the stream's own thread when the running stream fails.
using StreamErrorCallback = std::function<void(const std::string& error)>;

// A built input stream. Destroying it stops it; no callback runs after the
// destructor has returned.
class InputStream {
public:
    virtual ~InputStream() = default;
    // Starts delivering blocks.
    virtual std::expected<void, std::string> play() = 0;
};

class OutputDeviceHost {
public:
    virtual ~OutputDeviceHost() = default;
    // The device the system plays through by default, or nothing.
    virtual std::optional<OutputDevice> default_output_device() = 0;
    // Every output device in the system's order.
    virtual std::expected<std::vector<OutputDevice>, std::string> output_devices() = 0;
    virtual std::expected<std::string, std::string> device_name(const OutputDevice& device) = 0;
    virtual std::expected<OutputConfig, std::string> default_output_config(
        const OutputDevice& device) = 0;
    // A stopped stream that records what the device plays.
    virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
        const OutputDevice& device, const InputStreamConfig& config, InputDataCallback on_data,
        StreamErrorCallback on_error) = 0;
};

// A host on the PulseAudio server at the given address (the user's default
// server when none). Each call opens its own connection.
std::unique_ptr<OutputDeviceHost> make_pulse_output_host(
    std::optional<std::string> server = std::nullopt);

// The process-wide host on the default PulseAudio server.
OutputDeviceHost& default_output_host();

}  // namespace ostrel::platform
