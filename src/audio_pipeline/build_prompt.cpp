/*
 * Builds the recognition prompt from the call context text and the end of the previous line, and
 * cuts text to a count of code points. Both walk the text through character_offsets, which steps
 * by the length its lead byte gives, so every cut lands on a code point boundary.
 * trim_start_white_space then removes the blanks left after a cut tail's first word is dropped.
 */
#include "audio_pipeline/build_prompt.hpp"

#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

#include "main/unicode_text.hpp"

namespace ostrel {
namespace {

// The byte offset at which each code point of valid UTF-8 text begins.
std::vector<std::size_t> character_offsets(std::string_view text) {
    std::vector<std::size_t> offsets;
    std::size_t at = 0;
    while (at < text.size()) {
        offsets.push_back(at);
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        // The lead byte gives the sequence length: 0xF0 and up is four bytes, 0xE0 three, 0xC0
        // two, anything lower one; for "é" (C3 A9) the lead 0xC3 gives 2, so the next offset is
        // two bytes on.
        if (lead >= 0xF0) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        at += length;
    }
    return offsets;
}

// The text without Unicode white space at its start.
std::string_view trim_start_white_space(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        int32_t offset = 0;
        UChar32 code_point = 0;
        // The length handed to U8_NEXT is at most 8 bytes, enough for any code point, and it keeps
        // the cast to int32_t in range on long text.
        const auto window = static_cast<int32_t>(std::min<std::size_t>(text.size() - at, 8));
        U8_NEXT(text.data() + at, offset, window, code_point);
        // Ill-formed bytes come back as a negative code point and end the trimming there.
        if (code_point < 0 || !is_unicode_white_space(static_cast<char32_t>(code_point))) break;
        at += static_cast<std::size_t>(offset);
    }
    return text.substr(at);
}

}  // namespace

std::string first_characters(std::string_view text, std::size_t count) {
    const auto offsets = character_offsets(text);
    // With "abc", count 5 gives 3 offsets, so the whole text is returned; count 2 cuts at
    // offsets[2] and gives "ab".
    if (offsets.size() <= count) return std::string(text);
    return std::string(text.substr(0, offsets[count]));
}

std::string build_prompt(std::string_view vocab, std::string_view previous_line) {
    std::string_view tail = previous_line;
    const auto offsets = character_offsets(previous_line);
    if (offsets.size() > kPromptTailCharacters) {
        // With 250 code points, the tail starts at offsets[50], the first of the last 200.
        tail = previous_line.substr(offsets[offsets.size() - kPromptTailCharacters]);
        const std::size_t blank = tail.find(' ');
        // The cut may fall inside a word, so the tail starts after its first blank; without a
        // blank the cut tail is kept whole.
        if (blank != std::string_view::npos) tail = trim_start_white_space(tail.substr(blank + 1));
    }
    if (!vocab.empty() && !tail.empty()) {
        std::string prompt(vocab);
        prompt += ' ';
        prompt += tail;
        return prompt;
    }
    if (!vocab.empty()) return std::string(vocab);
    return std::string(tail);
}

}  // namespace ostrel
