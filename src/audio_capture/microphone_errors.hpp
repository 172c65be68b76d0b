#pragma once
// The user-facing text of a failed microphone step.

#include <string>
#include <string_view>

#include "platform/audio/audio_error.hpp"

namespace ostrel {

// Access denied: the privacy-settings text; not found or device invalidated:
// the no-microphone text; any other error: "{prefix}: {error text}".
std::string microphone_error_text(const platform::AudioError& error, std::string_view prefix);

}  // namespace ostrel
