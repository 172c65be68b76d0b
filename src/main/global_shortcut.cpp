/*
 * Registers the overlay's system-wide shortcut and reacts to its presses. try_register_shortcut
 * turns the key name and modifier words into a Shortcut, clears every existing registration, then
 * registers one whose callback hands each event to toggle_overlay_on_shortcut, which shows or
 * minimises the window named "overlay".
 */
#include "main/global_shortcut.hpp"

#include "main/shortcut_keys.hpp"

namespace ostrel {

Result<bool> try_register_shortcut(AppHandle& app, const std::string& modifiers,
                                   const std::string& key) {
    auto code = key_code_for_name(key);
    // Returning here, before unregister_all, leaves the current shortcut in place.
    if (!code) return std::unexpected("Unknown key: " + key);
    const Shortcut shortcut{modifiers_from_text(modifiers), std::move(*code)};

    GlobalShortcuts& shortcuts = app.global_shortcuts();
    (void)shortcuts.unregister_all();
    // The callback dereferences this pointer, so the AppHandle must outlive the registration.
    AppHandle* owner = &app;
    auto registered = shortcuts.register_shortcut(
        shortcut, [owner](const Shortcut& pressed, ShortcutState state) {
            toggle_overlay_on_shortcut(*owner, pressed, state);
        });
    return registered.has_value();
}

void toggle_overlay_on_shortcut(AppHandle& app, const Shortcut&, ShortcutState state) {
    if (state == ShortcutState::Released) return;
    WindowHandle* window = app.get_window("overlay");
    if (window == nullptr) return;
    // A failed query counts as hidden and not minimised, so the press then shows the window.
    const bool visible = window->is_visible().value_or(false);
    const bool minimized = window->is_minimized().value_or(false);
    if (!visible || minimized) {
        // Each step is tried even when an earlier one was refused.
        (void)window->unminimize();
        (void)window->show();
        (void)window->set_focus();
    } else {
        (void)window->minimize();
    }
}

}  // namespace ostrel
