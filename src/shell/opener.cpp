/*
 * Checks an address and opens it in an outside program, and offers this to the page as the open
 * command of the plug-in named shell. check_openable_address accepts http or https addresses with
 * something after the slashes, and mailto addresses with something after the colon, in each case
 * with no blanks or control characters. open_address runs that check before it spawns anything.
 * The plug-in passes the page's path argument to open_address with the default program.
 */
#include "shell/opener.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "main/command_answer.hpp"
#include "shell/plugin_args.hpp"

namespace ostrel::shell {

Status check_openable_address(std::string_view address) {
    const auto refuse = [&] {
        return std::unexpected("Not allowed to open " + std::string(address) +
                               ": only http, https and mailto addresses can be opened");
    };
    const auto colon = address.find(':');
    // With no colon, or a colon at the start, there is no scheme, so the address is refused.
    if (colon == std::string_view::npos || colon == 0) return refuse();
    std::string scheme(address.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string_view rest = address.substr(colon + 1);
    const bool web =
        (scheme == "http" || scheme == "https") && rest.starts_with("//") && rest.size() > 2;
    const bool mail = scheme == "mailto" && !rest.empty();
    if (!web && !mail) return refuse();
    // Control characters and blanks have no place in an address.
    if (std::any_of(address.begin(), address.end(),
                    [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) {
        return refuse();
    }
    return {};
}

Status open_address(const std::string& address, const std::string& program) {
    if (auto allowed = check_openable_address(address); !allowed) return allowed;
    // The address goes in as a single argument vector entry, after the check has refused blanks;
    // the trailing null ends the vector.
    gchar* argv[] = {const_cast<gchar*>(program.c_str()), const_cast<gchar*>(address.c_str()),
                     nullptr};
    GError* error = nullptr;
    // Without DO_NOT_REAP_CHILD, GLib reaps the child itself.
    const gboolean started =
        g_spawn_async(nullptr, argv, nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, &error);
    if (!started) {
        // The GError is freed only after its message has been copied into text.
        std::string text = "Failed to open " + address + ": " +
                           (error != nullptr ? error->message : "unknown error");
        if (error != nullptr) g_error_free(error);
        return std::unexpected(text);
    }
    return {};
}

namespace {

class OpenerPlugin final : public Plugin {
public:
    std::string_view name() const override { return "shell"; }

    bool handle(std::string_view command, CommandRequest& request, Application&) override {
        if (command != "open") return false;
        PluginArgs args(request);
        auto path = take(request, args.text("path"));
        // Without a usable path argument the command still counts as this plug-in's (true), and no
        // program is started.
        if (!path) return true;
        // The page cannot choose the program: the system's handler opens it.
        answer(request, open_address(*path));
        return true;
    }
};

}  // namespace

std::unique_ptr<Plugin> opener_plugin() {
    return std::make_unique<OpenerPlugin>();
}

}  // namespace ostrel::shell
