#pragma once
// The system-wide show/hide shortcut of the overlay window.

#include <string>

#include "main/app_handle.hpp"

namespace ostrel {

// Replaces every registered shortcut with the combination of the modifier
// words and the key name. True when the windowing system took it, false when
// it refused (then no shortcut is registered). "Unknown key: {key}" for a key
// name outside the accepted set, leaving the registered shortcut untouched.
Result<bool> try_register_shortcut(AppHandle& app, const std::string& modifiers,
                                   const std::string& key);

// The shortcut's handler: on a press, brings the overlay window back when it is
// hidden or minimised, and minimises it otherwise. Releases are ignored.
void toggle_overlay_on_shortcut(AppHandle& app, const Shortcut& shortcut, ShortcutState state);

}  // namespace ostrel
