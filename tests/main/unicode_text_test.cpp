// Lossy decoding, validity, case mapping and white space of UTF-8 text.

#include "main/unicode_text.hpp"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

namespace {

TEST(TextCase, LowerCasesAllOfUnicode) {
    struct Case {
        const char* text;
        const char* lower;
    };
    const Case cases[] = {
        {"/Health", "/health"},
        {"/v1/Sessions?Limit=10&Sort=DESC", "/v1/sessions?limit=10&sort=desc"},
        {"/Ärger/ÖL/ÜBER", "/ärger/öl/über"},
        {"/ΟΔΟΣ", "/οδος"},                  // a final capital sigma becomes ς
        {"/ΣΑ", "/σα"},                      // elsewhere σ
        {"/İstanbul", "/i\xCC\x87stanbul"},  // İ becomes i and a combining dot
        {"/ПРИВЕТ", "/привет"},
        {"/ＡＢＣ", "/ａｂｃ"},                      // full-width letters
        {"/\xF0\x90\x90\x80", "/\xF0\x90\x90\xA8"},  // U+10400 → U+10428, four bytes each
        {"/already-lower_123", "/already-lower_123"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ostrel::to_lower_unicode(c.text), c.lower) << c.text;
}

TEST(TextCase, UpperCasesAllOfUnicode) {
    struct Case {
        const char* text;
        const char* upper;
    };
    const Case cases[] = {
        {"get", "GET"},
        {"Patch", "PATCH"},
        {"DELETE", "DELETE"},
        {"stra\xC3\x9F"
         "e",
         "STRASSE"},              // ß becomes two letters
        {"po\xC5\xBFt", "POST"},  // the long s is an s
        {"\xEF\xAC\x80", "FF"},   // the ligature ﬀ
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ostrel::to_upper_unicode(c.text), c.upper) << c.text;
}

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

TEST(Utf8Validity, AcceptsOnlyWellFormedText) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {std::string("a\0b", 3), true},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBD", true},
        {"\x80", false},              // lone continuation byte
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\x80", false},      // overlong three-byte form
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xF8\x88\x80\x80\x80", false},
        {"ab\xE2\x82", false},  // cut at the end
        {"\xE2\x82x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ostrel::is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

TEST(UnicodeWhiteSpace, FollowsTheWhiteSpaceProperty) {
    for (char32_t c :
         {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680', U'\u2000',
          U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
        EXPECT_TRUE(ostrel::is_unicode_white_space(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'\u200b', U'\u180e', U'\u2060', U'\ufeff', U'a', U'-', U'\0'}) {
        EXPECT_FALSE(ostrel::is_unicode_white_space(c)) << static_cast<unsigned>(c);
    }
}

}  // namespace
