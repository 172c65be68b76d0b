#include "main/unicode_text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace ostrel {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Range {
    unsigned char low;
    unsigned char high;
};

// The well-formed UTF-8 byte sequences: the number of bytes after the lead
// byte, and the range allowed for the first of them (the rest are 80..BF).
bool sequence_shape(unsigned char lead, std::size_t& trailing, Range& second) {
    second = {0x80, 0xBF};
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
    } else if (lead == 0xE0) {
        trailing = 2;
        second = {0xA0, 0xBF};
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
        trailing = 2;
    } else if (lead == 0xED) {
        trailing = 2;
        second = {0x80, 0x9F};
    } else if (lead == 0xF0) {
        trailing = 3;
        second = {0x90, 0xBF};
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        trailing = 3;
    } else if (lead == 0xF4) {
        trailing = 3;
        second = {0x80, 0x8F};
    } else {
        return false;
    }
    return true;
}

struct Sequence {
    std::size_t length;  // bytes taken, at least one
    bool well_formed;
};

// The sequence starting at bytes[at]: a well-formed character, or else the
// maximal ill-formed subpart there (the byte that breaks a sequence is not
// part of it and starts afresh).
Sequence next_sequence(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) return {1, true};
    std::size_t trailing = 0;
    Range range{};
    if (!sequence_shape(lead, trailing, range)) return {1, false};
    std::size_t taken = 1;
    while (taken <= trailing && at + taken < bytes.size()) {
        const auto next = static_cast<unsigned char>(bytes[at + taken]);
        if (next < range.low || next > range.high) break;
        range = {0x80, 0xBF};
        ++taken;
    }
    return {taken, taken == trailing + 1};
}

using Mapping = void (*)(const char*, uint32_t, icu::StringPiece, icu::ByteSink&, icu::Edits*,
                         UErrorCode&);

std::string map_case(std::string_view text, Mapping mapping, int (*ascii)(int)) {
    std::string out;
    if (text.size() <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        out.reserve(text.size());
        icu::StringByteSink<std::string> sink(&out);
        UErrorCode status = U_ZERO_ERROR;
        // "" selects the root locale: no language-specific rules such as the
        // Turkish dotted I.
        mapping("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                nullptr, status);
        if (U_SUCCESS(status)) return out;
    }
    // Only text longer than ICU can index gets here; map what ASCII there is.
    out.assign(text);
    for (char& c : out) c = static_cast<char>(ascii(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Sequence sequence = next_sequence(bytes, at);
        if (sequence.well_formed) {
            out.append(bytes.substr(at, sequence.length));
        } else {
            out += kReplacement;
        }
        at += sequence.length;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Sequence sequence = next_sequence(bytes, at);
        if (!sequence.well_formed) return false;
        at += sequence.length;
    }
    return true;
}

std::string to_lower_unicode(std::string_view text) {
    return map_case(text, &icu::CaseMap::utf8ToLower, [](int c) { return std::tolower(c); });
}

std::string to_upper_unicode(std::string_view text) {
    return map_case(text, &icu::CaseMap::utf8ToUpper, [](int c) { return std::toupper(c); });
}

bool is_unicode_white_space(char32_t code_point) {
    return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE);
}

}  // namespace ostrel
