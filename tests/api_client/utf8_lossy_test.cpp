#include "api_client/utf8_lossy.hpp"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpartOnce) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"plain ascii {\"a\":1}", "plain ascii {\"a\":1}"},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
         "\xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        {"\x80", R},                          // lone continuation byte
        {"\xC0\xAF", R + R},                  // overlong, never a valid lead
        {"\xE0\x80\x80", R + R + R},          // overlong three-byte form
        {"\xED\xA0\x80", R + R + R},          // surrogate
        {"\xF0\x8F\xBF\xBF", R + R + R + R},  // overlong four-byte form
        {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
        {"\xF5\x80", R + R},                  // no valid lead
        {"\xFF\xFE", R + R},
        {"ab\xE2\x82", "ab" + R},  // cut at the end: one replacement
        {"\xF0\x9F\x98", R},
        {"\xE2\x82x", R + "x"},                        // broken by an ASCII byte that survives
        {"\xF0\x9F\xE2\x82\xAC", R + "\xE2\x82\xAC"},  // broken by a new lead byte
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ostrel::decode_utf8_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
    }
}

// ICU's converter substitutes the same way; it serves as an independent reference.
std::string icu_lossy(const std::string& bytes) {
    std::vector<UChar> units(bytes.size() + 1);
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, bytes.data(),
                         static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::string out(static_cast<std::size_t>(length) * 3 + 1, '\0');
    int32_t written = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, units.data(), length,
                &status);
    EXPECT_TRUE(U_SUCCESS(status));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

TEST(Utf8Lossy, AgreesWithAnIndependentDecoderOnRandomBytes) {
    // Bytes at the edges of the UTF-8 ranges, where decoders go wrong.
    const unsigned char pool[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                  0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
                                  0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof pool - 1);
    std::uniform_int_distribution<int> length(0, 10);
    for (int round = 0; round < 50000; ++round) {
        std::string bytes;
        for (int i = length(random); i > 0; --i) bytes += static_cast<char>(pool[pick(random)]);
        ASSERT_EQ(ostrel::decode_utf8_lossy(bytes), icu_lossy(bytes))
            << testing::PrintToString(bytes);
    }
}

}  // namespace
