#pragma once
// The built-in configuration: everything the program knows about itself
// before any of its own code runs, fixed at build time.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app_context/allowed_commands.hpp"
#include "app_context/asset_table.hpp"
#include "app_context/window_icon.hpp"

namespace ostrel {

struct SemanticVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    std::string text() const;
    bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH" with decimal numbers and nothing else; nothing otherwise.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct ProductInfo {
    std::string product_name;
    SemanticVersion version;
    std::string identifier;
    std::string package_name;
    std::string description;
    std::vector<std::string> authors;
};

// The one window and its web view. Sizes are logical pixels.
struct WindowConfig {
    std::string label;
    std::string page;  // file of the embedded page the window opens
    std::string title;
    int width = 0;
    int height = 0;
    std::optional<int> min_width, min_height;
    std::optional<int> max_width, max_height;
    bool center = false;
    bool transparent = false;
    bool decorations = true;
    bool shadow = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool incognito = false;
    bool autofill_enabled = true;
    bool link_preview_allowed = true;
    std::optional<bool> devtools;  // unset: developer tools in debug builds only
    std::string additional_browser_args;
};

struct AppContext {
    ProductInfo product;
    WindowConfig window;
    // The page's origin: our asset protocol, or the development server in a
    // development build.
    std::string scheme;                  // "ostrel"
    std::optional<std::string> dev_url;  // "http://localhost:5173" in a development build
    std::string content_security_policy;
    // The hash sources of each HTML file's inline scripts, which the asset
    // protocol adds to that document's policy.
    std::span<const InlineScriptHashes> script_hashes;
    AllowedCommands allowed_commands;
    WindowIcon default_window_icon;
    std::vector<std::string> bundle_icons;
    std::span<const EmbeddedAsset> assets;

    // The address the window opens: the development server, or the page file
    // under our scheme.
    std::string start_url() const;
};

// Builds the configuration from constants. Cannot fail short of running out
// of memory.
AppContext app_context();

}  // namespace ostrel
