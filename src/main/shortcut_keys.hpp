#pragma once
// The key names and modifier words that a show/hide shortcut may be made of.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The W3C key code ("KeyX", "Digit0", "F1", "ArrowUp", ...) for a key name, or
// nothing for a name outside the accepted set. The name is upper-cased by the
// Unicode rules first, so letters may come in either case.
std::optional<std::string> key_code_for_name(std::string_view key);

// The modifier set (bits of Modifier) named in a text: CTRL or CONTROL,
// SHIFT, ALT, and META, SUPER or WIN, looked for anywhere in the upper-cased
// text; anything else is ignored.
unsigned modifiers_from_text(std::string_view modifiers);

}  // namespace ostrel
