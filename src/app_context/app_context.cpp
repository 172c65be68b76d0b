/*
 * Builds the fixed AppContext of the program: product data, the single overlay window, the URL
 * scheme, the content security policy, the allowed shell commands, the icons and the embedded
 * assets. parse_semantic_version reads strict "major.minor.patch" text. start_url returns the dev
 * server URL when one is set, and otherwise the page under the app scheme.
 */
#include "app_context/app_context.hpp"

#include <charconv>

#include "app_context/content_security_policy.hpp"
#include "app_settings.hpp"
#include "platform/known_folders.hpp"

namespace ostrel {

std::string SemanticVersion::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    unsigned parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        const char* begin = text.data();
        const char* end = text.data() + text.size();
        // Each part must begin with a digit, so "1..2" and "1.x.2" both fail here.
        if (begin == end || *begin < '0' || *begin > '9') return std::nullopt;
        auto [next, ec] = std::from_chars(begin, end, parts[i]);
        // A part too large for unsigned also fails, since from_chars then reports
        // result_out_of_range.
        if (ec != std::errc()) return std::nullopt;
        // No leading zeros, as semantic versions have none.
        if (*begin == '0' && next - begin > 1) return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(next - begin));
        if (i < 2) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
    }
    // Trailing text fails, so "1.2.3-beta" gives nullopt.
    if (!text.empty()) return std::nullopt;
    return SemanticVersion{parts[0], parts[1], parts[2]};
}

std::string AppContext::start_url() const {
    if (dev_url) return *dev_url;
    return scheme + "://localhost/" + window.page;
}

AppContext app_context() {
    AppContext context;
    context.product.product_name = "Ostrel";
    // The literal is well-formed, so the optional always holds a value.
    context.product.version = *parse_semantic_version("1.0.0");
    context.product.identifier = platform::kBundleIdentifier;
    context.product.package_name = "ostrel";
    context.product.description = "Real-time AI meeting copilot — invisible to screen share";

    WindowConfig& window = context.window;
    window.label = "overlay";
    window.page = "index.html";
    window.title = "";
    window.width = 400;
    window.height = 650;
    window.min_width = 320;
    window.min_height = 400;
    window.transparent = true;
    window.decorations = false;
    window.shadow = true;
    window.zoom_hotkeys_enabled = false;
    window.additional_browser_args =
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,"
        "msSpeechRecognitionServiceUseCetoService";

    context.scheme = "ostrel";
    // Set only in builds with dev_server on; start_url then returns this URL instead of the scheme
    // URL.
    if constexpr (app_settings::dev_server) context.dev_url = "http://localhost:5173";
    context.content_security_policy =
        content_security_policy(app_settings::font_stylesheet_host, app_settings::font_file_host);
    context.allowed_commands = default_allowed_commands();
    context.default_window_icon = default_window_icon();
    context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"};
    context.assets = embedded_assets();
    context.script_hashes = inline_script_hashes();
    return context;
}

}  // namespace ostrel
