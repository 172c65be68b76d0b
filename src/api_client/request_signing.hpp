#pragma once
// The request signature every relayed request carries: an HMAC-SHA256 over
// "timestamp:METHOD:path", the path lower-cased, keyed with the request-signing
// key of this build.

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

struct RequestSignature {
    std::string signature;  // 64 lower-case hexadecimal characters
    std::string timestamp;  // whole seconds since the Unix epoch, in decimal
};

// Signs with the current time. method is used as passed (callers upper-case
// it first). Panics when the system clock reads before 1970.
RequestSignature sign_request(std::string_view method, std::string_view path);

// Signs for the given second.
RequestSignature sign_request_at(std::uint64_t unix_seconds, std::string_view method,
                                 std::string_view path);

// The signed text: "{timestamp}:{method}:{path with full Unicode lower-casing}".
std::string signed_message(std::string_view timestamp, std::string_view method,
                           std::string_view path);

}  // namespace ostrel
