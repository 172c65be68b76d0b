/*
 * Computes the expected request signature on its own, with OpenSSL's one-shot HMAC, so that tests
 * can compare it with what the relay sends.
 */
#include "support/signature_check.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

#include "build_settings.hpp"

namespace ostrel::testing {

std::string signing_key() {
    std::string key;
    // The pieces are joined in array order, with no separator.
    for (const char* piece : build_settings::request_signing_key_pieces) key += piece;
    return key;
}

std::string expected_signature(const std::string& message) {
    const std::string key = signing_key();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
    std::string hex;
    char digits[3];
    // Each MAC byte becomes two lower-case hex digits, so SHA-256's 32 bytes give 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", mac[i]);
        hex += digits;
    }
    return hex;
}

}  // namespace ostrel::testing
