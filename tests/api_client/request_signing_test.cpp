/*
 * Checks that signing a request yields the decimal second count as its timestamp and a
 * 64-character lowercase hex signature equal to expected_signature over the message
 * "seconds:method:path". In that message the path is lower-cased and the method is kept as given.
 * sign_request_at takes the second count as an argument, so most cases are fixed inputs.
 * sign_request reads the system clock, so its test brackets the call between two clock reads.
 */
#include "api_client/request_signing.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>

#include "build_settings.hpp"
#include "support/signature_check.hpp"

using ostrel::sign_request;
using ostrel::sign_request_at;
using ostrel::testing::expected_signature;

namespace {

// The key from signing_key must be 64 lowercase hex characters, and each entry of
// request_signing_key_pieces must be 16 characters long.
TEST(RequestSigning, KeyIsFourPiecesOfSixteenHexCharacters) {
    const std::string key = ostrel::testing::signing_key();
    EXPECT_EQ(key.size(), 64u);
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}")));
    for (const char* piece : ostrel::build_settings::request_signing_key_pieces) {
        EXPECT_EQ(std::string(piece).size(), 16u);
    }
}

TEST(RequestSigning, MatchesHmacSha256OverTheMessage) {
    struct Case {
        std::uint64_t seconds;
        std::string method;
        std::string path;
        std::string message;
    };
    // The prefix "1718000000:GET:/" is 16 bytes, so the four long paths give messages of 55, 63,
    // 64 and 316 bytes.
    const Case cases[] = {
        {42, "GET", "/Health", "42:GET:/health"},
        {9, "GET", "/health", "9:GET:/health"},
        {0, "DELETE", "/x", "0:DELETE:/x"},
        {1718000000, "POST", "/v1/Sessions?Limit=10", "1718000000:POST:/v1/sessions?limit=10"},
        {1718000000, "PATCH", "/Ärger/ΟΔΟΣ", "1718000000:PATCH:/ärger/οδος"},
        {1718000000, "post", "/a", "1718000000:post:/a"},  // the method is signed as passed
        {1718000000, "GET", "", "1718000000:GET:"},
        // Messages that end just before, at and after a hash block boundary,
        // and one of several blocks.
        {1718000000, "GET", "/" + std::string(39, 'A'), "1718000000:GET:/" + std::string(39, 'a')},
        {1718000000, "GET", "/" + std::string(47, 'B'), "1718000000:GET:/" + std::string(47, 'b')},
        {1718000000, "GET", "/" + std::string(48, 'C'), "1718000000:GET:/" + std::string(48, 'c')},
        {1718000000, "GET", "/" + std::string(300, 'D'),
         "1718000000:GET:/" + std::string(300, 'd')},
    };
    for (const auto& c : cases) {
        auto signed_request = sign_request_at(c.seconds, c.method, c.path);
        EXPECT_EQ(signed_request.timestamp, std::to_string(c.seconds));
        // signed_message is checked on its own, so a wrong message shows up separately from a
        // wrong signature.
        EXPECT_EQ(ostrel::signed_message(signed_request.timestamp, c.method, c.path), c.message);
        EXPECT_EQ(signed_request.signature, expected_signature(c.message)) << c.message;
        EXPECT_TRUE(std::regex_match(signed_request.signature, std::regex("[0-9a-f]{64}")));
    }
}

// Repeated calls must agree, and paths that differ only in letter case must sign alike. A later
// second, a lower-case method or a longer path must each change the signature.
TEST(RequestSigning, DependsOnTimeMethodAndLowerCasedPathOnly) {
    const auto base = sign_request_at(1000, "GET", "/Health");
    EXPECT_EQ(sign_request_at(1000, "GET", "/Health").signature, base.signature);
    EXPECT_EQ(sign_request_at(1000, "GET", "/health").signature, base.signature);
    EXPECT_EQ(sign_request_at(1000, "GET", "/HEALTH").signature, base.signature);
    const auto later = sign_request_at(1001, "GET", "/Health");
    EXPECT_EQ(later.timestamp, "1001");
    EXPECT_NE(later.signature, base.signature);
    EXPECT_NE(sign_request_at(1000, "get", "/Health").signature, base.signature);
    EXPECT_NE(sign_request_at(1000, "GET", "/Health2").signature, base.signature);
}

TEST(RequestSigning, UsesTheWholeSecondsOfTheSystemClock) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    using std::chrono::system_clock;
    // Both bounds are truncated to whole seconds like the timestamp, so a call that crosses a
    // second boundary still falls within them.
    const auto before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const auto signed_now = sign_request("GET", "/Health");
    const auto after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    const long long stamp = std::stoll(signed_now.timestamp);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(std::to_string(stamp), signed_now.timestamp);  // no sign, no leading zeros
    EXPECT_EQ(signed_now.signature, expected_signature(signed_now.timestamp + ":GET:/health"));
}

}  // namespace
