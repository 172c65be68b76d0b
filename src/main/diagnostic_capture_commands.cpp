/*
 * Guards the diagnostic output-device capture with AppState's mutex and flag. Stop clears both
 * that flag and the global flag the capture thread watches.
 */
#include "main/diagnostic_capture_commands.hpp"

#include <mutex>

#include "audio/output_capture.hpp"

namespace ostrel {

Result<std::vector<std::string>> get_audio_devices(platform::OutputDeviceHost& host) {
    return list_output_devices(host);
}

Result<std::string> start_audio_capture(AppState& state, platform::OutputDeviceHost& host) {
    std::lock_guard lock(state.mutex);
    if (state.is_capturing) return "Already listening";
    // Set before the start, so after a failed start, later starts still answer "Already listening"
    // until stop.
    state.is_capturing = true;
    if (auto started = start_output_capture(host); !started) {
        return std::unexpected("Audio error: " + started.error());
    }
    return "Audio capture started";
}

std::string stop_audio_capture(AppState& state) {
    std::lock_guard lock(state.mutex);
    state.is_capturing = false;
    OUTPUT_CAPTURE_ACTIVE.exchange(false);
    return "Audio capture stopped";
}

}  // namespace ostrel
