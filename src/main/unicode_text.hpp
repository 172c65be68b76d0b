#pragma once
// UTF-8 text by the Unicode rules: lossy decoding, validity, full case
// mapping (root locale: "ß" upper-cases to "SS", dotless "ı" to "I", a final
// capital sigma lower-cases to "ς") and the White_Space property.

#include <string>
#include <string_view>

namespace ostrel {

// The bytes as UTF-8 with replacement: every maximal ill-formed subsequence
// (the longest prefix of a well-formed sequence that cannot be completed, or
// else a single byte) becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view bytes);

// The full Unicode lower and upper case of the text. Ill-formed bytes are
// copied through unchanged.
std::string to_lower_unicode(std::string_view text);
std::string to_upper_unicode(std::string_view text);

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

}  // namespace ostrel
