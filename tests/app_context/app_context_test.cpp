/*
 * Pins the fixed application context: product data, the settings of its single overlay window, the
 * start URL and embedded asset table, and the window and bundle icons. It also covers how the
 * content security policy is built and how inline script hashes are added to it, the table of
 * allowed plugin commands, the split of plugin command names and the parsing of version strings.
 * The tests share no state, and each one builds the values it checks.
 */
#include "app_context/app_context.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <map>
#include <set>
#include <tuple>

#include "app_context/content_security_policy.hpp"

namespace ostrel {
namespace {

TEST(AppContext, ProductInformation) {
    const AppContext context = app_context();
    EXPECT_EQ(context.product.product_name, "Ostrel");
    // The version is compared both as numbers and as its dotted text.
    EXPECT_EQ(context.product.version, (SemanticVersion{1, 0, 0}));
    EXPECT_EQ(context.product.version.text(), "1.0.0");
    EXPECT_EQ(context.product.identifier, "com.harrowmint.ostrel");
    EXPECT_EQ(context.product.package_name, "ostrel");
    EXPECT_EQ(context.product.description,
              "Real-time AI meeting copilot \u2014 invisible to screen share");
    EXPECT_TRUE(context.product.authors.empty());
}

// Every window flag is pinned, so any changed default shows up here. The maximum sizes and
// devtools must stay unset rather than hold a value.
TEST(AppContext, TheOneWindow) {
    const WindowConfig window = app_context().window;
    EXPECT_EQ(window.label, "overlay");
    EXPECT_EQ(window.page, "index.html");
    EXPECT_EQ(window.title, "");
    EXPECT_EQ(window.width, 400);
    EXPECT_EQ(window.height, 650);
    EXPECT_EQ(window.min_width, 320);
    EXPECT_EQ(window.min_height, 400);
    EXPECT_FALSE(window.max_width.has_value());
    EXPECT_FALSE(window.max_height.has_value());
    EXPECT_FALSE(window.center);
    EXPECT_TRUE(window.transparent);
    EXPECT_FALSE(window.decorations);
    EXPECT_TRUE(window.shadow);
    EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable);
    EXPECT_TRUE(window.visible && window.focus && window.focusable);
    EXPECT_FALSE(window.fullscreen || window.maximized);
    EXPECT_FALSE(window.always_on_top || window.always_on_bottom ||
                 window.visible_on_all_workspaces);
    EXPECT_FALSE(window.content_protected);
    EXPECT_FALSE(window.skip_taskbar);
    EXPECT_TRUE(window.drag_drop_enabled);
    EXPECT_FALSE(window.zoom_hotkeys_enabled);
    EXPECT_FALSE(window.devtools.has_value());
}

TEST(AppContext, StartsOnTheEmbeddedPage) {
    const AppContext context = app_context();
    // A build with dev_url loads its page from that address, so the embedded start URL holds only
    // for builds without it.
    if (context.dev_url) GTEST_SKIP() << "development build: the page comes from the dev server";
    EXPECT_EQ(context.start_url(), "ostrel://localhost/index.html");
    // Equal data pointers show that the context refers to the embedded table itself rather than to
    // a copy of it.
    EXPECT_EQ(context.assets.data(), embedded_assets().data());
}

TEST(AppContext, WindowIconIsA16PixelRgbaImage) {
    const WindowIcon icon = app_context().default_window_icon;
    EXPECT_EQ(icon.width, 16);
    EXPECT_EQ(icon.height, 16);
    // 16 × 16 pixels at 4 bytes each gives 1024 bytes.
    ASSERT_EQ(icon.rgba.size(), 1024u);
    // A disc: opaque in the middle, transparent in the corners.
    EXPECT_EQ(icon.rgba[(8 * 16 + 8) * 4 + 3], 255);
    EXPECT_EQ(icon.rgba[3], 0);
    EXPECT_EQ(app_context().bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/icon.ico"}));
}

// The first argument lands in style-src and the second in font-src, and the five directives keep
// this order.
TEST(ContentSecurityPolicy, DirectivesInOrder) {
    EXPECT_EQ(content_security_policy("https://fonts.example", "https://files.example"),
              "default-src 'self'; "
              "connect-src 'self' http://127.0.0.1:* https:; "
              "style-src 'self' 'unsafe-inline' https://fonts.example; "
              "font-src 'self' https://files.example; "
              "script-src 'self' 'unsafe-inline'");
    // For the application's own policy only the first two directive names and the final script-src
    // are pinned, which leaves the sources in between free.
    const std::string policy = app_context().content_security_policy;
    EXPECT_TRUE(policy.starts_with("default-src 'self'; connect-src "));
    EXPECT_TRUE(policy.ends_with("; script-src 'self' 'unsafe-inline'"));
}

TEST(ContentSecurityPolicy, ScriptHashesGoIntoScriptSrcOnly) {
    const std::string hashes = "'sha256-AAAA' 'sha256-BBBB'";
    const std::string empty(kEmptyScriptHashSource);
    // Each case is (policy, hash sources, expected). The third case shows the sources going right
    // after the last source of script-src, with the space before its semicolon kept.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        // The document's own scripts, at the end of script-src.
        {"default-src 'self'; script-src 'self' 'unsafe-inline'", hashes,
         "default-src 'self'; script-src 'self' 'unsafe-inline' " + hashes},
        // script-src is found wherever it stands, not mistaken for another directive.
        {"script-src-elem 'self'; script-src 'self'; style-src 'unsafe-inline'", hashes,
         "script-src-elem 'self'; script-src 'self' " + hashes + "; style-src 'unsafe-inline'"},
        {"default-src 'self';script-src 'unsafe-inline' ;font-src 'self'", hashes,
         "default-src 'self';script-src 'unsafe-inline' " + hashes + " ;font-src 'self'"},
        // No inline script: only an empty script may run, which turns off
        // 'unsafe-inline' all the same.
        {"script-src 'self' 'unsafe-inline'", "", "script-src 'self' 'unsafe-inline' " + empty},
        // Without script-src the policy is left alone.
        {"default-src 'self'", hashes, "default-src 'self'"},
        {"", hashes, ""},
    };
    for (const auto& [policy, sources, expected] : cases) {
        EXPECT_EQ(with_script_hashes(policy, sources), expected) << policy;
    }
}

// EVP_EncodeBlock writes 44 characters and a terminating zero for the 32-byte digest, so the
// 64-byte buffer is large enough and reads back as a string.
TEST(ContentSecurityPolicy, EmptyScriptHashIsTheHashOfNothing) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(nullptr, 0, digest);
    unsigned char base64[64] = {};
    EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
    EXPECT_EQ(kEmptyScriptHashSource,
              "'sha256-" + std::string(reinterpret_cast<const char*>(base64)) + "'");
}

// The set of (plugin, command) pairs must also hold 111 entries, so no command is listed twice.
// The per-plugin counts also sum to 111.
TEST(AllowedCommands, HundredAndElevenCommandsOfTwelvePlugins) {
    const AllowedCommands allowed = default_allowed_commands();
    EXPECT_EQ(allowed.window, "overlay");
    EXPECT_EQ(allowed.commands.size(), 111u);
    std::set<std::pair<std::string, std::string>> unique;
    std::map<std::string, int> per_plugin;
    for (const auto& command : allowed.commands) {
        unique.insert({command.plugin, command.command});
        ++per_plugin[command.plugin];
    }
    EXPECT_EQ(unique.size(), 111u);
    const std::map<std::string, int> expected = {
        {"window", 38}, {"webview", 4},         {"app", 8},       {"event", 4},
        {"path", 8},    {"image", 5},           {"resources", 1}, {"menu", 22},
        {"tray", 12},   {"global-shortcut", 3}, {"shell", 1},     {"store", 5}};
    EXPECT_EQ(per_plugin, expected);
}

// Matching is exact. A different window, an empty window, a capitalised plugin name or a trailing
// space in the command are all refused, as are unlisted commands of listed plugins.
TEST(AllowedCommands, OnlyTheListedCommandsOfTheOverlayWindow) {
    const AllowedCommands allowed = default_allowed_commands();
    struct Case {
        std::string_view window, plugin, command;
        bool allowed;
    };
    const Case cases[] = {
        {"overlay", "window", "minimize", true},
        {"overlay", "window", "toggle_maximize", true},
        {"overlay", "window", "start_dragging", true},
        {"overlay", "window", "internal_toggle_maximize", true},
        {"overlay", "event", "listen", true},
        {"overlay", "shell", "open", true},
        {"overlay", "store", "load", true},
        {"overlay", "store", "save", true},
        {"overlay", "resources", "close", true},
        {"overlay", "global-shortcut", "register", true},
        {"overlay", "store", "clear", false},
        {"overlay", "store", "reset", false},
        {"overlay", "store", "has", false},
        {"overlay", "global-shortcut", "unregister_all", false},
        {"overlay", "window", "set_size", false},
        {"overlay", "window", "set_always_on_top", false},
        {"overlay", "shell", "execute", false},
        {"overlay", "Store", "load", false},
        {"overlay", "store", "load ", false},
        {"other", "window", "minimize", false},
        {"", "store", "get", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allowed.allows(c.window, c.plugin, c.command), c.allowed)
            << c.window << " " << c.plugin << "|" << c.command;
    }
}

// A name must begin with the exact, case-sensitive prefix "plugin:". The part before "|" is the
// plugin and the rest is the command, which is empty when there is no "|".
TEST(AllowedCommands, SplitsPluginCommandNames) {
    std::string plugin, command;
    EXPECT_TRUE(split_plugin_command("plugin:store|clear", plugin, command));
    EXPECT_EQ(plugin, "store");
    EXPECT_EQ(command, "clear");
    EXPECT_TRUE(split_plugin_command("plugin:global-shortcut|unregister_all", plugin, command));
    EXPECT_EQ(plugin, "global-shortcut");
    EXPECT_EQ(command, "unregister_all");
    EXPECT_TRUE(split_plugin_command("plugin:window", plugin, command));
    EXPECT_EQ(plugin, "window");
    EXPECT_EQ(command, "");
    // Program commands have no prefix.
    EXPECT_FALSE(split_plugin_command("get_log_path", plugin, command));
    // On refusal only the return value is checked, not plugin or command.
    EXPECT_FALSE(split_plugin_command("Plugin:store|get", plugin, command));
}

// Only three dot-separated decimal numbers are accepted. Leading zeros, signs, a "v" prefix,
// surrounding spaces, empty parts, a trailing "-" and a fourth part all yield no value.
TEST(SemanticVersion, ParsesOnlyThreeDecimalNumbers) {
    EXPECT_EQ(parse_semantic_version("1.0.0"), (SemanticVersion{1, 0, 0}));
    EXPECT_EQ(parse_semantic_version("10.20.30"), (SemanticVersion{10, 20, 30}));
    for (std::string_view bad : {"", "1", "1.0", "1.0.0.0", "1.0.x", "01.0.0", "1..0", "v1.0.0",
                                 "1.0.0-", " 1.0.0", "-1.0.0"}) {
        EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace ostrel
