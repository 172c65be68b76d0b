#pragma once
// HTTP status codes as text: "404 Not Found".

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The standard reason phrase of the code, or nothing for a code without one.
std::optional<std::string_view> http_reason_phrase(long code);

// The code, a blank and its reason phrase ("<unknown status code>" for a code
// without one).
std::string http_status_text(long code);

}  // namespace ostrel
