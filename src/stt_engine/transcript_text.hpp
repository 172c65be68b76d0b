#pragma once
// The text side of recognition: reading whisper.cpp's segment texts and
// cleaning the joined text into one transcript line. All text is UTF-8.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The text without Unicode white space at either end (valid UTF-8 in).
std::string trim_unicode_white_space(std::string_view text);

// Each segment read as UTF-8 (ill-formed bytes replaced) and trimmed; the
// non-empty ones joined with one blank.
std::string join_segments(const std::vector<std::string>& segments);

// Drops every "[" and "(" and everything while at least one is open; "]" and
// ")" close either kind, and stay in the text when nothing is open.
std::string remove_bracketed_text(std::string_view text);

// Splits at Unicode white space and joins the non-empty pieces with one blank.
std::string collapse_white_space(std::string_view text);

// Drops the leading run of "-" and white-space characters.
std::string remove_leading_dashes(std::string_view text);

// What the model tends to produce on silence or noise; compared after
// lower-casing.
inline constexpr std::array<std::string_view, 13> kFillerPhrases = {
    ".",
    "you",
    "bye.",
    "bye!",
    "thanks.",
    "thank you",
    "thank you.",
    "thank you so much.",
    "thanks for watching",
    "thanks for watching.",
    "thanks for watching!",
    "thank you for watching.",
    "thank you for watching!",
};

// Whether the lower case of the text is exactly one of the filler phrases.
bool is_filler_phrase(std::string_view text);

// The cleaning of a joined recognition text: bracketed text removed, white
// space collapsed, leading dashes removed, and a filler phrase becomes empty.
std::string clean_transcript(std::string_view joined);

}  // namespace ostrel
