/*
 * Applies ICU's full case mappings to UTF-8 text through map_case, which passes the text to the
 * given CaseMap function with the root locale and maps only ASCII letters, byte by byte, when ICU
 * fails or cannot take the length.
 */
#include "api_client/text_case.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <cctype>
#include <cstdint>
#include <limits>

namespace ostrel {
namespace {

using Mapping = void (*)(const char*, uint32_t, icu::StringPiece, icu::ByteSink&, icu::Edits*,
                         UErrorCode&);

std::string map_case(std::string_view text, Mapping mapping, int (*ascii)(int)) {
    std::string out;
    // ICU takes the length as int32_t, so text longer than its maximum skips ICU entirely.
    if (text.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        out.reserve(text.size());
        icu::StringByteSink<std::string> sink(&out);
        UErrorCode status = U_ZERO_ERROR;
        // "" selects the root locale: no language-specific rules.
        mapping("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                nullptr, status);
        // On failure, whatever ICU wrote to out is overwritten by the assign below.
        if (U_SUCCESS(status)) return out;
    }
    // Only text longer than ICU can index gets here; map what ASCII there is.
    out.assign(text);
    // Each byte is passed as unsigned char, so bytes above 0x7F never reach the ctype function as
    // negative values.
    for (char& c : out) c = static_cast<char>(ascii(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
    return map_case(text, &icu::CaseMap::utf8ToLower, [](int c) { return std::tolower(c); });
}

std::string to_upper_full(std::string_view text) {
    return map_case(text, &icu::CaseMap::utf8ToUpper, [](int c) { return std::toupper(c); });
}

}  // namespace ostrel
