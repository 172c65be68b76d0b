/*
 * Gives the audio layer's error codes readable text. A fixed switch maps each known HRESULT-style
 * code to a standard description, from_code pairs a code with that description, and text() formats
 * an error as description plus hexadecimal code.
 */
#include "platform/audio/audio_error.hpp"

#include <cstdio>

namespace ostrel::platform {

std::string standard_description(std::uint32_t code) {
    // The cases cover the sixteen codes declared with the layer; any other value falls to the
    // default.
    switch (code) {
        case kErrorFail:
            return "Unspecified error";
        case kErrorPointer:
            return "Invalid pointer";
        case kErrorNoInterface:
            return "No such interface supported";
        case kErrorAccessDenied:
            return "Access is denied";
        case kErrorInvalidArgument:
            return "The parameter is incorrect";
        case kErrorNotFound:
            return "Element not found";
        case kErrorTimeout:
            return "This operation returned because the timeout period expired";
        case kErrorNotInitialized:
            return "The audio stream has not been successfully initialized";
        case kErrorAlreadyInitialized:
            return "The audio stream has already been initialized";
        case kErrorWrongEndpointType:
            return "The endpoint does not support this kind of stream";
        case kErrorDeviceInvalidated:
            return "The audio endpoint device has been unplugged or made unavailable";
        case kErrorNotStopped:
            return "The audio stream was not stopped at the time of the call";
        case kErrorUnsupportedFormat:
            return "The requested sharing mode or format is not supported";
        case kErrorInvalidSize:
            return "The buffer size is not valid";
        case kErrorExclusiveModeNotAllowed:
            return "Exclusive mode is not allowed for this endpoint";
        case kErrorServiceNotRunning:
            return "The audio service is not running";
        default:
            // An unknown code gets an empty description, which makes text() print the code alone.
            return "";
    }
}

AudioError AudioError::from_code(std::uint32_t error_code) {
    return AudioError{error_code, standard_description(error_code)};
}

std::string AudioError::text() const {
    char hex[16];
    // The format pads to eight upper-case digits: 5 prints as "0x00000005". The buffer holds those
    // ten characters plus the terminator.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    // from_code(0x12345678).text() gives "0x12345678", while kErrorTimeout gives its description
    // followed by "(0x800705B4)".
    if (description.empty()) return hex;
    return description + " (" + hex + ")";
}

}  // namespace ostrel::platform
