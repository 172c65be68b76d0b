/*
 * Runs a loopback capture of the default output device on a detached thread, driven by the shared
 * OUTPUT_CAPTURE_ACTIVE flag. start_output_capture sets the flag and spawns the thread; the thread
 * builds and plays the stream, then polls the flag and drops the stream once the flag is cleared.
 * The data callback appends blocks to a locked buffer and empties it at half a second.
 * running_threads counts live threads, raised before each spawn and lowered through ThreadEnd.
 */
#include "audio/output_capture.hpp"

#include <chrono>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>

#include "main/panic.hpp"

namespace ostrel {

std::atomic<bool> OUTPUT_CAPTURE_ACTIVE{false};

namespace {

constexpr std::chrono::milliseconds kPollInterval{100};

std::atomic<int> running_threads{0};

// Marks the end of a capture thread's body, also when it fails.
struct ThreadEnd {
    ThreadEnd() = default;
    ThreadEnd(const ThreadEnd&) = delete;
    ThreadEnd& operator=(const ThreadEnd&) = delete;
    // Runs when the thread's lambda leaves, by return or by exception, so the count does not stay
    // raised for a finished thread.
    ~ThreadEnd() { running_threads.fetch_sub(1); }
};

// One whole line, flushed at once so that it shows while the process runs.
void write_line(std::FILE* stream, std::string_view text) {
    // Building the whole line first lets one fwrite emit the text and its newline together.
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

int running_output_capture_threads() {
    return running_threads.load();
}

std::optional<std::string> output_device_name(platform::OutputDeviceHost& host,
                                              const platform::OutputDevice& device) {
    auto name = host.device_name(device);
    if (!name) return std::nullopt;
    return std::move(*name);
}

Result<std::vector<std::string>> list_output_devices(platform::OutputDeviceHost& host) {
    auto devices = host.output_devices();
    if (!devices) return std::unexpected("Cannot enumerate devices: " + devices.error());
    std::vector<std::string> names;
    for (const auto& device : *devices) {
        // A device whose name cannot be read is skipped; it does not fail the whole list.
        if (auto name = output_device_name(host, device)) names.push_back(std::move(*name));
    }
    return names;
}

void on_output_audio(OutputCallbackContext& context, std::span<const float> samples) {
    // Blocks delivered after the flag clears, while the stream still exists, are dropped.
    if (!OUTPUT_CAPTURE_ACTIVE.load()) return;
    auto pending = context.pending->lock();
    // A poisoned buffer drops the block instead of appending to data left by a failed holder.
    if (pending.poisoned()) return;
    pending->insert(pending->end(), samples.begin(), samples.end());
    // Counted in interleaved samples: 48,000 Hz × 2 channels / 2 = 48,000 floats. Once the buffer
    // reaches that size it is cleared whole, keeping no samples.
    const std::uint64_t half_second =
        static_cast<std::uint64_t>(context.sample_rate) * context.channels / 2;
    if (pending->size() >= half_second) pending->clear();
}

void on_output_stream_error(const std::string& error) {
    write_line(stderr, "[Audio] Stream error: " + error);
}

void run_output_capture_thread(platform::OutputDeviceHost& host, platform::OutputDevice device,
                               platform::OutputConfig config) {
    // The data callback captures its own reference to this context, so the buffer lives as long as
    // the stream holds the callback.
    auto context = std::make_shared<OutputCallbackContext>(OutputCallbackContext{
        std::make_shared<PendingSamples>(), config.channels, config.sample_rate});
    auto stream = host.build_input_stream(
        device, platform::InputStreamConfig{config.channels, config.sample_rate},
        [context](std::span<const float> samples) {
            run_guarded([&] { on_output_audio(*context, samples); });
        },
        [](const std::string& error) { run_guarded([&] { on_output_stream_error(error); }); });
    if (!stream) {
        write_line(stderr, "[Audio] Failed to build stream: " + stream.error());
        // Clearing the flag lets a later start_output_capture try again, since it returns early
        // only while the flag is set.
        OUTPUT_CAPTURE_ACTIVE.exchange(false);
        return;
    }
    // A stream that does not start is polled like a running one.
    (void)(*stream)->play();
    write_line(stdout, "[Audio] Capture stream started");
    while (OUTPUT_CAPTURE_ACTIVE.load()) std::this_thread::sleep_for(kPollInterval);
    // Releases the stream only after the flag is seen clear.
    stream->reset();
    write_line(stdout, "[Audio] Capture stream stopped");
}

Status start_output_capture(platform::OutputDeviceHost& host) {
    // A second call while a capture is active succeeds without doing anything.
    if (OUTPUT_CAPTURE_ACTIVE.load()) return {};
    auto device = host.default_output_device();
    if (!device) return std::unexpected("No default output device found");
    // A device whose name cannot be read is logged with an empty name.
    const std::string name = output_device_name(host, *device).value_or("");
    write_line(stdout, "[Audio] Capturing from: " + name);
    auto config = host.default_output_config(*device);
    if (!config) return std::unexpected("Cannot get output config: " + config.error());
    write_line(stdout, "[Audio] Config: " + platform::describe_output_config(*config));
    // The flag is set before the thread exists, so its polling loop does not end at once.
    OUTPUT_CAPTURE_ACTIVE.exchange(true);
    try {
        // Counted from before it starts, so that no moment shows it as ended.
        running_threads.fetch_add(1);
        // host is captured by reference and must outlive the capture thread; device and config are
        // moved into it.
        spawn_thread([&host, device = std::move(*device), config = std::move(*config)]() mutable {
            const ThreadEnd end;
            run_output_capture_thread(host, std::move(device), std::move(config));
        }).detach();
    } catch (const std::system_error& error) {
        // Without a thread the process cannot go on.
        panic_hook(std::string("failed to spawn thread: ") + error.what());
        // _Exit ends the process at once, skipping destructors and atexit handlers.
        std::_Exit(kPanicExitCode);
    }
    return {};
}

}  // namespace ostrel
