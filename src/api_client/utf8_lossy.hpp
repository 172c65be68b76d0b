#pragma once
// Decoding bytes as UTF-8 with replacement: every maximal ill-formed
// subsequence (the longest prefix of a well-formed sequence that cannot be
// completed, or else a single byte) becomes one U+FFFD.

#include <string>
#include <string_view>

namespace ostrel {

std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace ostrel
