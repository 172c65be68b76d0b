/*
 * Maps a microphone step's error code to user-facing text: two groups of codes get fixed guidance,
 * and every other code keeps the caller's prefix.
 */
#include "audio_capture/microphone_errors.hpp"

namespace ostrel {

std::string microphone_error_text(const platform::AudioError& error, std::string_view prefix) {
    switch (error.code) {
        case platform::kErrorAccessDenied:
            return "Microphone access is blocked. In Windows Settings > Privacy > Microphone, turn "
                   "on \"Let desktop apps access your microphone\".";
        case platform::kErrorNotFound:
        case platform::kErrorDeviceInvalidated:
            return "No microphone found. Connect one and set it as the default communications "
                   "device in Windows Sound settings.";
        default:
            // For example, prefix "Failed to open microphone" gives "Failed to open microphone: "
            // followed by the error text.
            return std::string(prefix) + ": " + error.text();
    }
}

}  // namespace ostrel
