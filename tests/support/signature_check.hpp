#pragma once
// The request signature computed the plain way, with OpenSSL's own HMAC, for
// checking what the relay signs and sends.

#include <string>

namespace ostrel::testing {

// The request-signing key of this build: its four pieces joined.
std::string signing_key();
// HMAC-SHA256 of message under signing_key(), as lower-case hexadecimal.
std::string expected_signature(const std::string& message);

}  // namespace ostrel::testing
