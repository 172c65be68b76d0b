#pragma once
// Full Unicode case mapping of UTF-8 text (the default, locale-independent
// mapping: one character may become several, e.g. "ß" upper-cases to "SS",
// and a final capital sigma lower-cases to "ς").

#include <string>
#include <string_view>

namespace ostrel {

std::string to_lower_full(std::string_view text);
std::string to_upper_full(std::string_view text);

}  // namespace ostrel
