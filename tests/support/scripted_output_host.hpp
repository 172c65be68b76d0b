#pragma once
// An output-device host for tests: its devices, configuration and failures are
// set by the test, and the streams it builds deliver whatever the test pushes.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/output_devices.hpp"

namespace ostrel::testing {

class ScriptedOutputHost : public platform::OutputDeviceHost {
public:
    // Set these before the host is used.
    std::optional<platform::OutputDevice> default_device;
    std::vector<platform::OutputDevice> devices;
    std::optional<std::string> enumerate_error;
    platform::OutputConfig config{2, 48000, std::nullopt, std::nullopt, "float32le"};
    std::optional<std::string> config_error;
    std::optional<std::string> build_error;
    std::optional<std::string> play_error;

    std::optional<platform::OutputDevice> default_output_device() override;
    std::expected<std::vector<platform::OutputDevice>, std::string> output_devices() override;
    std::expected<std::string, std::string> device_name(
        const platform::OutputDevice& device) override;
    std::expected<platform::OutputConfig, std::string> default_output_config(
        const platform::OutputDevice& device) override;
    std::expected<std::unique_ptr<platform::InputStream>, std::string> build_input_stream(
        const platform::OutputDevice& device, const platform::InputStreamConfig& config,
        platform::InputDataCallback on_data, platform::StreamErrorCallback on_error) override;

    // What happened to the streams so far.
    int builds() const;
    int live_streams() const;  // built and not yet dropped
    std::optional<platform::InputStreamConfig> last_stream_config() const;
    // Waits until the counts satisfy the predicate; false on timeout.
    bool wait_for(const std::function<bool(int builds, int live)>& done,
                  std::chrono::milliseconds timeout) const;
    // Delivers to the newest live stream; false when there is none.
    bool push(std::span<const float> samples);
    bool fail(const std::string& error);

private:
    class Stream;
    friend class Stream;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int builds_ = 0;
    int live_ = 0;
    std::optional<platform::InputStreamConfig> last_config_;
    platform::InputDataCallback on_data_;
    platform::StreamErrorCallback on_error_;
};

}  // namespace ostrel::testing
