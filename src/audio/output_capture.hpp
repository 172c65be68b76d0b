#pragma once
// The diagnostic output-device capture: records what the default output device
// plays and throws the samples away every half second. Its only visible
// effects are the device list, the command answers and "[Audio] " lines on
// standard output and standard error.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "main/app_handle.hpp"
#include "main/poisonable_mutex.hpp"
#include "platform/audio/output_devices.hpp"

namespace ostrel {

// Set while an output capture thread should run; its stream's callbacks do
// nothing while it is clear.
extern std::atomic<bool> OUTPUT_CAPTURE_ACTIVE;

using PendingSamples = PoisonableMutex<std::vector<float>>;

// What the data callback of one capture stream works with.
struct OutputCallbackContext {
    std::shared_ptr<PendingSamples> pending;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;  // Hz
};

// Starts capturing the default output device on a thread of its own, unless a
// capture is already active. Succeeds before the stream is built: a stream
// that cannot be built is reported on standard error only.
Status start_output_capture(platform::OutputDeviceHost& host = platform::default_output_host());

// Body of the output capture thread: runs the device's loopback stream until
// OUTPUT_CAPTURE_ACTIVE is cleared, looking at the flag every 100 ms.
void run_output_capture_thread(platform::OutputDeviceHost& host, platform::OutputDevice device,
                               platform::OutputConfig config);

// How many output capture threads have been started and not yet ended.
int running_output_capture_threads();

// Data callback: collects the block, and empties the collection once it holds
// half a second of interleaved samples.
void on_output_audio(OutputCallbackContext& context, std::span<const float> samples);

// Error callback of the running stream.
void on_output_stream_error(const std::string& error);

// The names of the output devices in the system's order; devices without a
// readable name are left out.
Result<std::vector<std::string>> list_output_devices(
    platform::OutputDeviceHost& host = platform::default_output_host());

// The device's name, or nothing when it cannot be read.
std::optional<std::string> output_device_name(platform::OutputDeviceHost& host,
                                              const platform::OutputDevice& device);

}  // namespace ostrel
