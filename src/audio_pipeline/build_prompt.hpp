#pragma once
// The recognition prompt: the call context text and the end of the previous line.

#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::size_t kPromptTailCharacters = 200;

// vocab and the previous line's tail (its last 200 characters, starting after
// their first blank when it was cut), joined with one blank; either alone when
// the other is empty.
std::string build_prompt(std::string_view vocab, std::string_view previous_line);

// The first count characters (code points) of valid UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace ostrel
