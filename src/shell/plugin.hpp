#pragma once
// A plug-in of the shell: commands of its own (named "plugin:<name>|<command>"
// by the page), start-up work and exit work.

#include <string_view>

#include "main/command_request.hpp"

namespace ostrel::shell {

class Application;

class Plugin {
public:
    virtual ~Plugin() = default;
    // The plug-in's name in command names.
    virtual std::string_view name() const = 0;
    // Runs once the event loop exists, in registration order, before the
    // window is created. An error stops the start-up.
    virtual Status initialize(Application&) { return {}; }
    // Answers one command that the allowed set let through; false, without
    // answering, when the plug-in has no such command.
    virtual bool handle(std::string_view command, CommandRequest& request, Application& app) = 0;
    // Runs on the main thread once, when the window begins to close: before
    // the page signs out and the stores are written (see
    // Application::close_begun).
    virtual void on_close_begun(Application&) {}
    // Runs on the main thread after the event loop has ended.
    virtual void on_exit(Application&) {}
    // A script the plug-in brings into the application's own page, run before
    // the page's scripts; empty for none. Such a plug-in serves its script:
    // its commands are not in the configuration's allowed set, and it answers
    // only the page of the configured window.
    virtual std::string_view page_script() const { return {}; }
};

// An object the page holds by a numeric id (a store handle, for example)
// until it closes it.
class Resource {
public:
    virtual ~Resource() = default;
};

}  // namespace ostrel::shell
