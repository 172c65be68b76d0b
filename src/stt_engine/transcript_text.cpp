/*
 * Cleans whisper.cpp's segment texts into one transcript line. A shared walker decodes UTF-8 with
 * ICU's U8_NEXT, maps ill-formed sequences to U+FFFD, and hands each code point to a callback
 * together with its byte range. Trimming, white-space collapsing and dash stripping use those
 * ranges to copy the original bytes rather than re-encoding. clean_transcript applies bracket
 * removal, white-space collapse and dash removal in that order, then empties the result if it is a
 * filler phrase.
 */
#include "stt_engine/transcript_text.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "main/unicode_text.hpp"

namespace ostrel {
namespace {

// Calls visit(code_point, begin, end) for each code point of valid UTF-8,
// with the byte offsets of its encoding; stops early when visit returns false.
template <typename Visit>
void for_each_code_point(std::string_view text, Visit visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        // Larger texts are walked in windows the ICU macros can index.
        const auto window = static_cast<int32_t>(
            std::min<std::size_t>(text.size() - at, std::numeric_limits<int32_t>::max()));
        int32_t offset = 0;
        UChar32 code_point = 0;
        // U8_NEXT moves offset forward even on ill-formed bytes and reports them with a negative
        // code point, so the loop always advances.
        U8_NEXT(text.data() + at, offset, window, code_point);
        if (code_point < 0) code_point = 0xFFFD;
        const std::size_t begin = at;
        at += static_cast<std::size_t>(offset);
        if (!visit(static_cast<char32_t>(code_point), begin, at)) return;
    }
}

}  // namespace

std::string trim_unicode_white_space(std::string_view text) {
    // first starts past the end and last at zero, so empty or all-white text gives first >= last
    // and returns empty. For "  ab " the range is [2, 4), giving "ab". U+FFFD is not white space,
    // so ill-formed bytes are kept.
    std::size_t first = text.size();
    std::size_t last = 0;
    for_each_code_point(text, [&](char32_t code_point, std::size_t begin, std::size_t end) {
        if (!is_unicode_white_space(code_point)) {
            first = std::min(first, begin);
            last = end;
        }
        return true;
    });
    if (first >= last) return {};
    return std::string(text.substr(first, last - first));
}

std::string join_segments(const std::vector<std::string>& segments) {
    std::string joined;
    for (const auto& segment : segments) {
        std::string text = trim_unicode_white_space(decode_utf8_lossy(segment));
        if (text.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += text;
    }
    return joined;
}

std::string remove_bracketed_text(std::string_view text) {
    // Brackets are ASCII, and ASCII bytes never occur inside a multi-byte
    // sequence, so walking bytes is walking characters here.
    std::string out;
    out.reserve(text.size());
    // One counter serves both bracket kinds. For "a [b (c] d) e", the "]" only lowers depth to 1,
    // so " d" is dropped too, and the result is "a  e", which collapse_white_space later turns
    // into "a e".
    std::size_t depth = 0;
    for (char c : text) {
        if (c == '[' || c == '(') {
            ++depth;
        } else if ((c == ']' || c == ')') && depth > 0) {
            --depth;
        } else if (depth == 0) {
            out += c;
        }
    }
    return out;
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_blank = false;
    for_each_code_point(text, [&](char32_t code_point, std::size_t begin, std::size_t end) {
        if (is_unicode_white_space(code_point)) {
            // Only set once something has been written, so leading white space is dropped. A
            // pending blank is only written before the next character, so trailing white space is
            // dropped as well.
            pending_blank = !out.empty();
            return true;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out.append(text.substr(begin, end - begin));
        return true;
    });
    return out;
}

std::string remove_leading_dashes(std::string_view text) {
    std::size_t start = text.size();
    // start stays at the end when the text is only dashes and white space, which gives an empty
    // result.
    for_each_code_point(text, [&](char32_t code_point, std::size_t begin, std::size_t) {
        if (code_point == U'-' || is_unicode_white_space(code_point)) return true;
        start = begin;
        return false;
    });
    return std::string(text.substr(start));
}

bool is_filler_phrase(std::string_view text) {
    // Only an exact match counts: "Thank you." is a filler phrase, while "thank you!" and "thank
    // you. ok" are kept.
    const std::string lower = to_lower_unicode(text);
    return std::find(kFillerPhrases.begin(), kFillerPhrases.end(), lower) != kFillerPhrases.end();
}

std::string clean_transcript(std::string_view joined) {
    std::string text = remove_leading_dashes(collapse_white_space(remove_bracketed_text(joined)));
    // The check runs after cleaning, so bracketed noise or stray blanks around a filler phrase do
    // not save it.
    if (is_filler_phrase(text)) return {};
    return text;
}

}  // namespace ostrel
