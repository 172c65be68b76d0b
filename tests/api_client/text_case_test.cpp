#include "api_client/text_case.hpp"

#include <gtest/gtest.h>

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
    for (const auto& c : cases) EXPECT_EQ(ostrel::to_lower_full(c.text), c.lower) << c.text;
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
    for (const auto& c : cases) EXPECT_EQ(ostrel::to_upper_full(c.text), c.upper) << c.text;
}

}  // namespace
