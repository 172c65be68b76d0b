#pragma once
// Errors of the audio endpoint layer: an HRESULT-style code and a short
// description, as the Windows audio interfaces report them. Both backends use
// the same codes, so code above the layer can react to a code (for example
// "access denied") whatever backend produced it.

#include <cstdint>
#include <expected>
#include <string>

namespace ostrel::platform {

// HRESULT codes used by the layer.
inline constexpr std::uint32_t kErrorFail = 0x80004005;             // E_FAIL
inline constexpr std::uint32_t kErrorPointer = 0x80004003;          // E_POINTER
inline constexpr std::uint32_t kErrorNoInterface = 0x80004002;      // E_NOINTERFACE
inline constexpr std::uint32_t kErrorAccessDenied = 0x80070005;     // E_ACCESSDENIED
inline constexpr std::uint32_t kErrorInvalidArgument = 0x80070057;  // E_INVALIDARG
inline constexpr std::uint32_t kErrorNotFound = 0x80070490;         // HRESULT of ERROR_NOT_FOUND
inline constexpr std::uint32_t kErrorTimeout = 0x800705B4;          // HRESULT of ERROR_TIMEOUT
inline constexpr std::uint32_t kErrorNotInitialized = 0x88890001;   // AUDCLNT_E_NOT_INITIALIZED
inline constexpr std::uint32_t kErrorAlreadyInitialized = 0x88890002;
inline constexpr std::uint32_t kErrorWrongEndpointType = 0x88890003;
inline constexpr std::uint32_t kErrorDeviceInvalidated =
    0x88890004;  // AUDCLNT_E_DEVICE_INVALIDATED
inline constexpr std::uint32_t kErrorNotStopped = 0x88890005;
inline constexpr std::uint32_t kErrorUnsupportedFormat = 0x88890008;
inline constexpr std::uint32_t kErrorInvalidSize = 0x88890009;
inline constexpr std::uint32_t kErrorExclusiveModeNotAllowed = 0x8889000E;
inline constexpr std::uint32_t kErrorServiceNotRunning = 0x88890010;

struct AudioError {
    std::uint32_t code = kErrorFail;
    // The backend's description of the failure; may be empty.
    std::string description;

    // An error with the layer's standard description of code ("" for an unknown code).
    static AudioError from_code(std::uint32_t code);

    // "description (0x8889000A)": the description, a blank and the code as 0x followed by
    // eight upper-case hexadecimal digits in parentheses; the code alone in that form
    // ("0x8889000A") when there is no description.
    std::string text() const;

    bool operator==(const AudioError&) const = default;
};

template <typename T>
using AudioResult = std::expected<T, AudioError>;
using AudioStatus = std::expected<void, AudioError>;

// The layer's standard description of a code, or "" when it has none.
std::string standard_description(std::uint32_t code);

}  // namespace ostrel::platform
