/*
 * Stands in for an output-device host whose answers come from fields the test sets, and counts the
 * input streams it builds. Building a stream records its configuration and keeps its data and
 * error callbacks in the host. The Stream's destructor clears them and lowers the live count, so
 * push and fail reach a stream only while it lives. One mutex guards the counters and callbacks,
 * and one condition variable announces each build and drop to wait_for.
 */
#include "support/scripted_output_host.hpp"
#include "support/patience.hpp"

namespace ostrel::testing {

class ScriptedOutputHost::Stream : public platform::InputStream {
public:
    Stream(ScriptedOutputHost& host, std::optional<std::string> play_error)
        : host_(host), play_error_(std::move(play_error)) {}
    // The destructor takes the host lock, so it waits out any push or fail in progress, and
    // afterwards the callbacks are not run. The host must outlive every stream it built, because
    // the stream holds a reference to it.
    ~Stream() override {
        std::lock_guard lock(host_.mutex_);
        --host_.live_;
        host_.on_data_ = nullptr;
        host_.on_error_ = nullptr;
        host_.changed_.notify_all();
    }
    std::expected<void, std::string> play() override {
        // The play error was copied when the stream was built, so changing the host's play_error
        // later does not affect this stream.
        if (play_error_) return std::unexpected(*play_error_);
        return {};
    }

private:
    ScriptedOutputHost& host_;
    std::optional<std::string> play_error_;
};

std::optional<platform::OutputDevice> ScriptedOutputHost::default_output_device() {
    return default_device;
}

std::expected<std::vector<platform::OutputDevice>, std::string>
ScriptedOutputHost::output_devices() {
    if (enumerate_error) return std::unexpected(*enumerate_error);
    return devices;
}

std::expected<std::string, std::string> ScriptedOutputHost::device_name(
    const platform::OutputDevice& device) {
    if (!device.name) return std::unexpected("no name");
    return *device.name;
}

std::expected<platform::OutputConfig, std::string> ScriptedOutputHost::default_output_config(
    const platform::OutputDevice&) {
    if (config_error) return std::unexpected(*config_error);
    return config;
}

std::expected<std::unique_ptr<platform::InputStream>, std::string>
ScriptedOutputHost::build_input_stream(const platform::OutputDevice&,
                                       const platform::InputStreamConfig& stream_config,
                                       platform::InputDataCallback on_data,
                                       platform::StreamErrorCallback on_error) {
    std::lock_guard lock(mutex_);
    // The build is counted and its configuration kept before build_error is checked. A failed
    // build still shows in builds() and last_stream_config(), but not in live_streams().
    ++builds_;
    last_config_ = stream_config;
    changed_.notify_all();
    if (build_error) return std::unexpected(*build_error);
    ++live_;
    on_data_ = std::move(on_data);
    on_error_ = std::move(on_error);
    return std::make_unique<Stream>(*this, play_error);
}

int ScriptedOutputHost::builds() const {
    std::lock_guard lock(mutex_);
    return builds_;
}

int ScriptedOutputHost::live_streams() const {
    std::lock_guard lock(mutex_);
    return live_;
}

std::optional<platform::InputStreamConfig> ScriptedOutputHost::last_stream_config() const {
    std::lock_guard lock(mutex_);
    return last_config_;
}

bool ScriptedOutputHost::wait_for(const std::function<bool(int, int)>& done,
                                  std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate gets the build and live counts as they are under the lock, for example done(2,
    // 1) after two builds with one stream dropped.
    return changed_.wait_for(lock, patient(timeout), [&] { return done(builds_, live_); });
}

bool ScriptedOutputHost::push(std::span<const float> samples) {
    // Called with the lock held, like a stream thread that the drop waits for.
    std::lock_guard lock(mutex_);
    // The callback runs with mutex_ held, and std::mutex is not recursive, so it must not call
    // back into any method of this host that locks.
    if (!on_data_) return false;
    on_data_(samples);
    return true;
}

bool ScriptedOutputHost::fail(const std::string& error) {
    std::lock_guard lock(mutex_);
    if (!on_error_) return false;
    on_error_(error);
    return true;
}

}  // namespace ostrel::testing
