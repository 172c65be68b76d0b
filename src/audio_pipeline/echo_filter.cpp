/*
 * Decides whether a microphone line only repeats a recent system line by comparing their words.
 * split_words decodes UTF-8 with ICU and keeps lower-cased runs of alphabetic or numeric code
 * points. is_echo splits the microphone line once and each remembered line in turn, and asks short
 * lines for an exact match and longer ones for a share of known words.
 */
#include "audio_pipeline/echo_filter.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "main/unicode_text.hpp"

namespace ostrel {
namespace {

// Numbers count as word characters too: decimal digits, letter numbers and other numbers.
bool is_alphanumeric(UChar32 code_point) {
    if (u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(code_point)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t word_start = 0;
    bool in_word = false;
    std::size_t at = 0;
    // Cuts the open word from word_start up to end. It does nothing when no word is open, so a run
    // of separators adds no empty words.
    auto close_word = [&](std::size_t end) {
        if (in_word) words.push_back(to_lower_unicode(line.substr(word_start, end - word_start)));
        in_word = false;
    };
    while (at < line.size()) {
        int32_t offset = 0;
        UChar32 code_point = 0;
        const auto window = static_cast<int32_t>(std::min<std::size_t>(line.size() - at, 8));
        U8_NEXT(line.data() + at, offset, window, code_point);
        // Ill-formed bytes separate words like any other non-word character.
        if (code_point >= 0 && is_alphanumeric(code_point)) {
            if (!in_word) word_start = at;
            in_word = true;
        } else {
            close_word(at);
        }
        at += static_cast<std::size_t>(offset);
    }
    // A word running to the end of the line is closed here.
    close_word(line.size());
    return words;
}

bool is_echo(std::string_view mic_line, const std::deque<RecentSystemLine>& echo_memory) {
    const auto mic_words = split_words(mic_line);
    const std::size_t n = mic_words.size();
    // An empty line, or one with no word characters, is never an echo.
    if (n == 0 || echo_memory.empty()) return false;
    for (const auto& remembered : echo_memory) {
        const auto system_words = split_words(remembered.text);
        // Lines of up to kEchoExactWords words must equal a remembered line word for word: "yes
        // okay" matches "Yes, okay!" but not "yes okay sure".
        if (n <= kEchoExactWords) {
            if (system_words == mic_words) return true;
            continue;
        }
        // Each microphone word is looked up, repeats included: 3 of 5 words found gives 0.6, which
        // reaches kEchoWordShare and counts as an echo.
        const std::unordered_set<std::string> known(system_words.begin(), system_words.end());
        std::size_t hits = 0;
        for (const auto& word : mic_words) hits += known.contains(word);
        if (static_cast<float>(hits) / static_cast<float>(n) >= kEchoWordShare) return true;
    }
    return false;
}

}  // namespace ostrel
