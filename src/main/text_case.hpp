#pragma once
// Case mapping of UTF-8 text by the Unicode rules (full mappings, no locale:
// "ß" becomes "SS", dotless "ı" becomes "I").

#include <string>
#include <string_view>

namespace ostrel {

// The Unicode upper case of the text. Ill-formed UTF-8 comes back unchanged.
std::string to_upper_unicode(std::string_view text);

}  // namespace ostrel
