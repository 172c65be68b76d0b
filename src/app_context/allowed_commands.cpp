/*
 * Builds the list of shell plug-in commands the page may call and answers whether a call is
 * allowed. allows checks the window label first, then scans for an exact plug-in and command pair.
 * default_allowed_commands fills the list for the window "overlay" one plug-in at a time through
 * add. split_plugin_command parses a command name from the page into the plug-in and command that
 * allows checks.
 */
#include "app_context/allowed_commands.hpp"

#include <algorithm>
#include <initializer_list>

namespace ostrel {

bool AllowedCommands::allows(std::string_view window_label, std::string_view plugin,
                             std::string_view command) const {
    // Only the one configured window passes; any other label is refused whatever the command.
    if (window_label != window) return false;
    // The match is exact and case-sensitive, so "Minimize" does not match "minimize".
    return std::any_of(commands.begin(), commands.end(), [&](const ShellCommand& entry) {
        return entry.plugin == plugin && entry.command == command;
    });
}

namespace {

void add(std::vector<ShellCommand>& out, std::string_view plugin,
         std::initializer_list<std::string_view> commands) {
    // Duplicates are not filtered out; they only lengthen the scan in allows.
    for (auto command : commands) out.push_back({std::string(plugin), std::string(command)});
}

}  // namespace

AllowedCommands default_allowed_commands() {
    AllowedCommands allowed;
    allowed.window = "overlay";
    auto& c = allowed.commands;
    // Each name must match the shell's command name exactly; a command left out of these lists is
    // refused to the page.
    add(c, "window",
        {"activity_name",
         "available_monitors",
         "close",
         "current_monitor",
         "cursor_position",
         "get_all_windows",
         "hide",
         "inner_position",
         "inner_size",
         "internal_toggle_maximize",
         "is_always_on_top",
         "is_closable",
         "is_decorated",
         "is_enabled",
         "is_focused",
         "is_fullscreen",
         "is_maximizable",
         "is_maximized",
         "is_minimizable",
         "is_minimized",
         "is_resizable",
         "is_visible",
         "maximize",
         "minimize",
         "monitor_from_point",
         "outer_position",
         "outer_size",
         "primary_monitor",
         "scale_factor",
         "scene_identifier",
         "set_focus",
         "show",
         "start_dragging",
         "theme",
         "title",
         "toggle_maximize",
         "unmaximize",
         "unminimize"});
    add(c, "webview",
        {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    add(c, "app",
        {"name", "version", "identifier", "bundle_type", "shell_version", "register_listener",
         "remove_listener", "supports_multiple_windows"});
    add(c, "event", {"emit", "emit_to", "listen", "unlisten"});
    add(c, "path",
        {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
         "resolve_directory"});
    add(c, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
    add(c, "resources", {"close"});
    add(c, "menu",
        {"append",
         "create_default",
         "get",
         "insert",
         "is_checked",
         "is_enabled",
         "items",
         "new",
         "popup",
         "prepend",
         "remove",
         "remove_at",
         "set_accelerator",
         "set_as_app_menu",
         "set_as_help_menu_for_nsapp",
         "set_as_window_menu",
         "set_as_windows_menu_for_nsapp",
         "set_checked",
         "set_enabled",
         "set_icon",
         "set_text",
         "text"});
    // The same command name under two plug-ins, such as "new" for menu and for tray, gives two
    // separate entries told apart by the plug-in.
    add(c, "tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
         "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
         "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
    add(c, "global-shortcut", {"is_registered", "register", "unregister"});
    add(c, "shell", {"open"});
    add(c, "store", {"delete", "get", "load", "save", "set"});
    return allowed;
}

bool split_plugin_command(std::string_view name, std::string& plugin, std::string& command) {
    // A name without the prefix is a program command, and false is returned with plugin and
    // command left untouched.
    if (!name.starts_with(kPluginCommandPrefix)) return false;
    name.remove_prefix(kPluginCommandPrefix.size());
    const auto bar = name.find('|');
    // Without a bar, "plugin:store" gives plugin "store" and an empty command, which allows never
    // matches because no entry has an empty command.
    if (bar == std::string_view::npos) {
        plugin.assign(name);
        command.clear();
        return true;
    }
    plugin.assign(name.substr(0, bar));
    // The split is at the first bar, so "plugin:a|b|c" gives plugin "a" and command "b|c".
    command.assign(name.substr(bar + 1));
    return true;
}

}  // namespace ostrel
