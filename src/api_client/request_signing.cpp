/*
 * Computes the request signature as HMAC-SHA256 built by hand. make_pads XORs the 64-byte key,
 * read as four 16-byte pieces from the build settings, into the inner and outer pad blocks. sha256
 * hashes the inner pad with the message, then the outer pad with that inner digest, and hex writes
 * the result as lower-case text. sign_request takes the current Unix second and calls
 * sign_request_at, which builds the message with signed_message and wipes the pads and the inner
 * digest after use.
 */
#include "api_client/request_signing.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>

#include "build_settings.hpp"
#include "main/panic.hpp"
#include "main/unicode_text.hpp"

namespace ostrel {
namespace {

// The key is exactly one SHA-256 block (64 bytes), so HMAC uses it unchanged.
constexpr std::size_t kBlockSize = 64;
// Four pieces of 16 bytes fill the 64-byte block exactly.
constexpr std::size_t kPieceSize = 16;
constexpr std::size_t kDigestSize = 32;

using Block = std::array<unsigned char, kBlockSize>;
using Digest = std::array<unsigned char, kDigestSize>;

// Fills the inner (0x36) and outer (0x5c) pad blocks from the key pieces.
void make_pads(Block& inner, Block& outer) {
    for (std::size_t piece = 0; piece < 4; ++piece) {
        const char* text = build_settings::request_signing_key_pieces[piece];
        for (std::size_t i = 0; i < kPieceSize; ++i) {
            // Exactly 16 bytes are read from each piece with no check for a terminator, so every
            // piece must hold at least 16 bytes.
            const auto byte = static_cast<unsigned char>(text[i]);
            inner[piece * kPieceSize + i] = byte ^ 0x36;
            outer[piece * kPieceSize + i] = byte ^ 0x5c;
        }
    }
}

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// SHA-256 of first || second.
Digest sha256(const unsigned char* first, std::size_t first_size, const unsigned char* second,
              std::size_t second_size) {
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    Digest digest{};
    unsigned int length = 0;
    // Any failed step, or a digest whose length is not 32, ends the program through panic instead
    // of returning a signature.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), first, first_size) != 1 ||
        EVP_DigestUpdate(context.get(), second, second_size) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != kDigestSize) {
        panic("SHA-256 is not available");
    }
    return digest;
}

std::string hex(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (unsigned char byte : digest) {
        // The high nibble is written first, so the byte 0x3a becomes "3a".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

}  // namespace

std::string signed_message(std::string_view timestamp, std::string_view method,
                           std::string_view path) {
    std::string message;
    // Sized from the path as given; if lower-casing makes the path longer, the string simply grows
    // past this reserve.
    message.reserve(timestamp.size() + method.size() + path.size() + 2);
    message.append(timestamp).append(":").append(method).append(":").append(to_lower_unicode(path));
    return message;
}

RequestSignature sign_request_at(std::uint64_t unix_seconds, std::string_view method,
                                 std::string_view path) {
    RequestSignature result;
    // The same decimal text, such as "42" for second 42, goes into both the signed message and the
    // timestamp header.
    result.timestamp = std::to_string(unix_seconds);
    const std::string message = signed_message(result.timestamp, method, path);

    Block inner{};
    Block outer{};
    make_pads(inner, outer);
    Digest inner_digest =
        sha256(inner.data(), inner.size(), reinterpret_cast<const unsigned char*>(message.data()),
               message.size());
    // mac = SHA-256(outer pad || SHA-256(inner pad || message)).
    const Digest mac = sha256(outer.data(), outer.size(), inner_digest.data(), inner_digest.size());
    // The key-derived pads and the inner digest are wiped before returning; only the mac leaves,
    // as hex.
    OPENSSL_cleanse(inner.data(), inner.size());
    OPENSSL_cleanse(outer.data(), outer.size());
    OPENSSL_cleanse(inner_digest.data(), inner_digest.size());
    result.signature = hex(mac);
    return result;
}

RequestSignature sign_request(std::string_view method, std::string_view path) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A negative count means the clock reads before the epoch; the unsigned cast below would
    // otherwise wrap it to a huge value.
    if (since_epoch.count() < 0) panic("System clock is set before 1970");
    // duration_cast truncates, so fractions of the current second are dropped.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return sign_request_at(static_cast<std::uint64_t>(seconds), method, path);
}

}  // namespace ostrel
