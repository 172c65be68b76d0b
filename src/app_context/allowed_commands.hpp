#pragma once
// The commands of the shell's built-in plug-ins that the page may call, and
// from which window. The program's own commands are not part of this set: the
// page may always call them.

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct ShellCommand {
    std::string plugin;   // "window", "store", ...
    std::string command;  // "minimize", "load", ...
    bool operator==(const ShellCommand&) const = default;
};

struct AllowedCommands {
    std::string window;  // the only window whose page may call them
    std::vector<ShellCommand> commands;

    bool allows(std::string_view window_label, std::string_view plugin,
                std::string_view command) const;
};

// The set of the one window "overlay": 111 commands of twelve plug-ins.
AllowedCommands default_allowed_commands();

// The page names a plug-in command "plugin:<plugin>|<command>".
inline constexpr std::string_view kPluginCommandPrefix = "plugin:";

// Splits "plugin:<plugin>|<command>"; false for any other name (a program
// command).
bool split_plugin_command(std::string_view name, std::string& plugin, std::string& command);

}  // namespace ostrel
