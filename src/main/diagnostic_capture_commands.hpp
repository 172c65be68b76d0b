#pragma once
// The three commands of the diagnostic output-device capture.

#include <string>
#include <vector>

#include "main/app_handle.hpp"
#include "main/app_state.hpp"
#include "platform/audio/output_devices.hpp"

namespace ostrel {

// The output device names, or the enumeration's error text.
Result<std::vector<std::string>> get_audio_devices(
    platform::OutputDeviceHost& host = platform::default_output_host());

// "Audio capture started", "Already listening" while the state says a capture
// was started, or "Audio error: {}". The state counts as capturing from here
// on even when the start fails, until stop_audio_capture.
Result<std::string> start_audio_capture(
    AppState& state, platform::OutputDeviceHost& host = platform::default_output_host());

// Clears the state and tells a running capture thread to end.
std::string stop_audio_capture(AppState& state);

}  // namespace ostrel
