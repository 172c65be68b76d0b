#pragma once
// What the application core needs of the desktop shell. The GTK shell
// implements these interfaces; tests use small fakes. Nothing here includes a
// GTK or WebKit header.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel {

using Json = nlohmann::ordered_json;

// A request that failed answers one English sentence.
using Status = std::expected<void, std::string>;
template <typename T>
using Result = std::expected<T, std::string>;

// Requests on one native window. Each reports success or an error text; the
// getters report their value or an error text. Calls are made on the main
// thread and take effect before the next call is made.
class WindowHandle {
public:
    virtual ~WindowHandle() = default;
    virtual std::string label() const = 0;
    virtual Status set_always_on_top(bool on) = 0;
    virtual Status set_skip_taskbar(bool skip) = 0;
    virtual Status set_resizable(bool resizable) = 0;
    virtual Status minimize() = 0;
    virtual Status unminimize() = 0;
    virtual Status show() = 0;
    virtual Status set_focus() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_minimized() = 0;
    // The platform's native window id (the X11 window on Linux).
    virtual Result<std::uintptr_t> native_handle() = 0;
};

enum class Modifier : unsigned { Control = 1, Shift = 2, Alt = 4, Super = 8 };

struct Shortcut {
    unsigned modifiers = 0;  // bit set of Modifier
    std::string code;        // W3C key code: "KeyX", "Digit0", "F1", "ArrowUp", ...
    bool operator==(const Shortcut&) const = default;
};

enum class ShortcutState { Pressed, Released };

using ShortcutHandler = std::function<void(const Shortcut&, ShortcutState)>;

// The global-shortcut plug-in: system-wide key combinations.
class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;
    // Registers a combination with the windowing system; an error when it refuses
    // (for example because another client holds the combination).
    virtual Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) = 0;
    virtual Status unregister_all() = 0;
};

// The running application as the command bodies and the pipeline see it.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends an event with a JSON payload to the page. Safe from any thread.
    virtual void emit(std::string_view event, const Json& payload) = 0;
    // The window with this label, or null.
    virtual WindowHandle* get_window(std::string_view label) = 0;
    // The program's resource folder, or nothing when it cannot be resolved.
    virtual std::optional<std::filesystem::path> resource_dir() = 0;
    virtual GlobalShortcuts& global_shortcuts() = 0;
};

}  // namespace ostrel
