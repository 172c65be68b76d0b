#pragma once
// The running desktop application: the event loop, the window with its web
// view, the plug-ins, the managed states and the command bridge.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "app_context/app_context.hpp"
#include "main/app_handle.hpp"
#include "main/command_request.hpp"
#include "main/panic.hpp"
#include "shell/event_registry.hpp"
#include "shell/microphone_grant.hpp"
#include "shell/plugin.hpp"
#include "shell/web_process_end.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace ostrel::shell {

class Application;
class WebWindow;

// Runs once after the window was created; an error stops the start-up.
using SetupHook = std::function<Status(Application&)>;
// Receives every call of a program command (a name without the plug-in
// prefix); false, without answering, for a name it does not know.
using InvokeHandler = std::function<bool(CommandRequest, Application&)>;
// Runs on the main thread after the event loop has ended and the plug-ins
// have done their exit work, just before the process ends.
using ExitHook = std::function<void()>;

// Runs when a window's web view no longer shows the document that the
// application's page had loaded: it shows a document that is not the page
// (whose commands the shell then refuses), or the page afresh, or the web
// process that ran the page has ended.
using PageReplacedHook = std::function<void(Application&)>;

// The event the page emits when its close button is pressed, before it signs
// out and closes the window: the close begins there (Application::close_begun).
inline constexpr std::string_view kWindowClosingEvent = "window-closing";

// The page's handles on resources (store handles), by numeric id.
class ResourceTable {
public:
    std::uint32_t add(std::shared_ptr<Resource> resource);
    std::shared_ptr<Resource> get(std::uint32_t id) const;
    // False when no resource has this id.
    bool close(std::uint32_t id);
    template <typename T>
    std::shared_ptr<T> get_as(std::uint32_t id) const {
        return std::dynamic_pointer_cast<T>(get(id));
    }

private:
    std::uint32_t next_ = 1;
    std::map<std::uint32_t, std::shared_ptr<Resource>> resources_;
};

class Builder {
public:
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    template <typename T>
    Builder& manage(std::shared_ptr<T> state) {
        states_[std::type_index(typeid(T))] = std::move(state);
        return *this;
    }
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& on_exit(ExitHook hook);
    Builder& on_page_replaced(PageReplacedHook hook);

    // Builds the application from the context and runs the event loop on the
    // calling (main) thread. Returns only when the application cannot be
    // built, with the reason; when the loop ends, the process ends (exit code
    // 0) after the plug-ins' exit work and the exit hook. args are the
    // program's command line.
    std::string run(AppContext context, std::vector<std::string> args) &&;

private:
    friend class Application;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    SetupHook setup_;
    InvokeHandler invoke_;
    ExitHook exit_;
    PageReplacedHook page_replaced_;
};

class Application final : public AppHandle {
public:
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // AppHandle
    void emit(std::string_view event, const Json& payload) override;
    WindowHandle* get_window(std::string_view label) override;
    std::optional<std::filesystem::path> resource_dir() override;
    GlobalShortcuts& global_shortcuts() override;

    // A managed state registered with the builder; a panic when there is none.
    template <typename T>
    T& state() {
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) panic(std::string("state not managed: ") + typeid(T).name());
        return *static_cast<T*>(it->second.get());
    }

    const AppContext& context() const { return context_; }
    const std::vector<std::string>& args() const { return args_; }
    ResourceTable& resources() { return resources_; }
    EventRegistry& events() { return events_; }
    MicrophoneGrant& microphone_grant() { return microphone_grant_; }
    // Whether the web views may show other pages than the application's
    // (only a test driver asks for it).
    bool other_pages_allowed() const { return other_pages_allowed_; }
    WebWindow* web_window(std::string_view label);
    std::vector<WebWindow*> web_windows();
    // The plug-ins' scripts for the application's own page, in registration order.
    std::vector<std::string_view> page_scripts() const;
    // Where the global-shortcut plug-in is, once it has initialised.
    void set_global_shortcuts(GlobalShortcuts* shortcuts) { shortcuts_ = shortcuts; }

    // The bridge hands every command call of a page here, on the main thread.
    // The call is answered exactly once through its responder.
    void dispatch(CommandRequest request);
    // A window's web view committed a document at address that is not the
    // application's page: logs it and runs the builder's hook.
    void foreign_page_shown(const std::string& address);
    // A window's web view committed a fresh document of the application's
    // page in place of an earlier one (a reload): what the old document
    // started ends with it, as for a foreign page.
    void own_page_loaded_again(const std::string& address);
    // The web process of a window's view ended, and its page with it: the
    // page's event listeners go, what it started ends as for a replaced page,
    // and the reason is logged. load_again: the window loads the page again.
    void web_process_ended(std::string_view window, WebProcessEndReason reason, bool load_again);

    // The window begins to close: the page's close button was pressed (the
    // page says so before it signs out), or the window was asked to close.
    // Tells each plug-in once.
    void close_begun();

    // Ends the event loop; run() then ends the process.
    void quit();

private:
    friend class Builder;
    explicit Application(Builder&& builder, AppContext context, std::vector<std::string> args);
    std::string build_and_run();
    Status create_window();

    AppContext context_;
    std::vector<std::string> args_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<std::unique_ptr<Plugin>> builtin_plugins_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    SetupHook setup_;
    InvokeHandler invoke_;
    ExitHook exit_;
    PageReplacedHook page_replaced_;
    ResourceTable resources_;
    EventRegistry events_;
    MicrophoneGrant microphone_grant_;
    GlobalShortcuts* shortcuts_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<std::unique_ptr<WebWindow>> windows_;
    bool automation_ = false;
    bool other_pages_allowed_ = false;
    bool quitting_ = false;
    bool closing_ = false;
};

}  // namespace ostrel::shell
