/*
 * Runs the desktop shell on GTK and WebKit. A Builder collects plug-ins, managed states and hooks,
 * and run() hands them to an Application. The Application starts GTK, initialises the plug-ins,
 * builds the web context and posts the window creation and setup step before it enters the loop.
 * When the loop ends, the plug-ins' exit work runs, then the exit hook, and the process ends. Page
 * command calls go through dispatch, which sends plug-in commands to plug-ins and everything else
 * to the invoke handler. Events reach the windows of their listeners by way of evaluated scripts.
 */
#include "shell/application.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>

#include "app_context/allowed_commands.hpp"
#include "app_settings.hpp"
#include "main/automation_options.hpp"
#include "main/log.hpp"
#include "platform/known_folders.hpp"
#include "shell/asset_protocol.hpp"
#include "shell/builtin_plugins.hpp"
#include "shell/downloads.hpp"
#include "shell/main_thread.hpp"
#include "shell/software_rendering.hpp"
#include "shell/web_window.hpp"

namespace ostrel::shell {

namespace fs = std::filesystem;

// --- resources -------------------------------------------------------------

std::uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
    // Ids start at 1 and only increase, so an id that has been closed is never handed out again.
    const std::uint32_t id = next_++;
    resources_[id] = std::move(resource);
    return id;
}

std::shared_ptr<Resource> ResourceTable::get(std::uint32_t id) const {
    auto it = resources_.find(id);
    // Unknown or closed ids give nullptr.
    return it == resources_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t id) {
    return resources_.erase(id) > 0;
}

// --- builder ---------------------------------------------------------------

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    // Registration order is the order in which plug-ins are initialised, handle commands and do
    // their exit work.
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    // Each hook setter replaces any hook set earlier.
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_ = std::move(handler);
    return *this;
}

Builder& Builder::on_exit(ExitHook hook) {
    exit_ = std::move(hook);
    return *this;
}

Builder& Builder::on_page_replaced(PageReplacedHook hook) {
    page_replaced_ = std::move(hook);
    return *this;
}

std::string Builder::run(AppContext context, std::vector<std::string> args) && {
    // The application lives until the process ends: the event loop's end
    // ends the process without unwinding back through here.
    auto* app = new Application(std::move(*this), std::move(context), std::move(args));
    // Returns only when building fails; on the normal path build_and_run ends the process itself.
    std::string error = app->build_and_run();
    delete app;
    return error;
}

// --- application -----------------------------------------------------------

namespace {

// Stands in while no global-shortcut plug-in is registered.
class NoGlobalShortcuts final : public GlobalShortcuts {
public:
    Status register_shortcut(const Shortcut&, ShortcutHandler) override {
        return std::unexpected(std::string("The global-shortcut plug-in is not registered"));
    }
    Status unregister_all() override { return {}; }
};

}  // namespace

// Moves everything out of the builder, which is left empty.
Application::Application(Builder&& builder, AppContext context, std::vector<std::string> args)
    : context_(std::move(context)),
      args_(std::move(args)),
      plugins_(std::move(builder.plugins_)),
      states_(std::move(builder.states_)),
      setup_(std::move(builder.setup_)),
      invoke_(std::move(builder.invoke_)),
      exit_(std::move(builder.exit_)),
      page_replaced_(std::move(builder.page_replaced_)) {}

Application::~Application() {
    // The windows are destroyed while this object still holds its reference to the web context
    // they were created with.
    windows_.clear();
    if (web_context_ != nullptr) g_object_unref(web_context_);
}

std::string Application::build_and_run() {
    // This must come first so that later on_main_thread checks recognise this thread.
    mark_main_thread();
    // 1. The event loop.
    g_set_prgname(context_.product.package_name.c_str());
    g_set_application_name(context_.product.product_name.c_str());
    keep_software_rendering_in_one_thread();
    if (!gtk_init_check(nullptr, nullptr)) {
        return "failed to initialize GTK: cannot open the display";
    }

    // 2. The plug-ins, in registration order. On a second launch the
    // single-instance plug-in ends the process here.
    for (auto& plugin : plugins_) {
        // The first plug-in that fails stops the start-up; plug-ins registered after it are never
        // initialised.
        if (auto status = plugin->initialize(*this); !status) {
            return "plug-in " + std::string(plugin->name()) +
                   " failed to initialize: " + status.error();
        }
    }
    // Built-in plug-ins are created only after every registered plug-in has initialised.
    builtin_plugins_ = make_builtin_plugins();

    // The web view's profile (local storage and the rest) lives in the
    // application data folder.
    std::optional<fs::path> data_dir = platform::app_data_dir();
    WebKitWebsiteDataManager* data_manager = nullptr;
    if (data_dir) {
        const std::string base = (*data_dir / "webview").string();
        const std::string cache = (*data_dir / "webview-cache").string();
        data_manager = webkit_website_data_manager_new(
            "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        microphone_grant_ = MicrophoneGrant(*data_dir / "webview" / "microphone-granted");
    } else {
        // Without a data folder, the profile lives only in memory and the microphone grant keeps
        // its default value.
        data_manager = webkit_website_data_manager_new_ephemeral();
    }
    web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    // This local reference is released now that the data manager has been handed to the new
    // context.
    g_object_unref(data_manager);
    register_asset_protocol(web_context_, context_);
    install_download_handler(web_context_, *this);

    if constexpr (app_settings::automation) {
        // WebKitWebDriver starts the program with --automation.
        automation_ = std::find(args_.begin(), args_.end(), "--automation") != args_.end();
    }
    other_pages_allowed_ = automation_allows_other_pages(args_, app_settings::automation);
    if (other_pages_allowed_) log_line("The web view may show other pages (automation)");
    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        // When a driver session starts, the session is labelled with the product name and version.
        // Its new-view requests get the main window's web view, or nullptr while that window does
        // not exist.
        g_signal_connect(
            web_context_, "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                auto* self = static_cast<Application*>(data);
                WebKitApplicationInfo* info = webkit_application_info_new();
                webkit_application_info_set_name(info, self->context_.product.product_name.c_str());
                const auto& v = self->context_.product.version;
                webkit_application_info_set_version(info, v.major, v.minor, v.patch);
                webkit_automation_session_set_application_info(session, info);
                webkit_application_info_unref(info);
                g_signal_connect(
                    session, "create-web-view",
                    G_CALLBACK(+[](WebKitAutomationSession*, gpointer app) -> WebKitWebView* {
                        auto* owner = static_cast<Application*>(app);
                        WebWindow* window = owner->web_window(owner->context_.window.label);
                        return window != nullptr ? window->web_view() : nullptr;
                    }),
                    self);
            }),
            this);
    }

    // 3. When the loop is ready: the window, then the setup step.
    post_to_main([this] {
        if (auto status = create_window(); !status) {
            panic("Error running Ostrel: " + status.error());
        }
        if (setup_) {
            if (auto status = setup_(*this); !status) {
                panic("Failed to setup app: " + status.error());
            }
        }
    });
    gtk_main();

    for (auto& plugin : plugins_) plugin->on_exit(*this);
    if (exit_) exit_();
    // The process ends here, so build_and_run never returns on this path.
    std::exit(0);
}

Status Application::create_window() {
    windows_.push_back(
        WebWindow::create(*this, context_.window, web_context_, context_.start_url(), automation_));
    // Creation always reports success here.
    return {};
}

void Application::close_begun() {
    // Repeated closes are ignored, so each plug-in hears of the close once.
    if (closing_) return;
    closing_ = true;
    for (auto& plugin : plugins_) plugin->on_close_begun(*this);
}

void Application::quit() {
    if (quitting_) return;
    quitting_ = true;
    // Outside a running loop, only the flag is set.
    if (gtk_main_level() > 0) gtk_main_quit();
}

WebWindow* Application::web_window(std::string_view label) {
    for (auto& window : windows_) {
        // The first window with a matching label wins.
        if (window->label() == label) return window.get();
    }
    return nullptr;
}

std::vector<WebWindow*> Application::web_windows() {
    std::vector<WebWindow*> out;
    for (auto& window : windows_) out.push_back(window.get());
    return out;
}

std::vector<std::string_view> Application::page_scripts() const {
    std::vector<std::string_view> scripts;
    for (const auto& plugin : plugins_) {
        // Plug-ins with an empty page script are left out.
        if (!plugin->page_script().empty()) scripts.push_back(plugin->page_script());
    }
    return scripts;
}

WindowHandle* Application::get_window(std::string_view label) {
    return web_window(label);
}

std::optional<fs::path> Application::resource_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // The resource folder is the folder that holds the executable; an unreadable link gives
    // nullopt.
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

GlobalShortcuts& Application::global_shortcuts() {
    static NoGlobalShortcuts none;
    return shortcuts_ != nullptr ? *shortcuts_ : none;
}

void Application::emit(std::string_view event, const Json& payload) {
    if (!on_main_thread()) {
        // Calls from other threads are posted to the main thread with owned copies of the name and
        // payload, because the caller's string_view may not outlive the call.
        post_to_main([this, name = std::string(event), payload] { emit(name, payload); });
        return;
    }
    for (const auto& listener : events_.listeners_for(event, std::nullopt)) {
        // Listeners whose window no longer exists are skipped.
        if (WebWindow* window = web_window(listener.window)) {
            window->evaluate_script(event_delivery_script(listener, payload));
        }
    }
}

void Application::foreign_page_shown(const std::string& address) {
    log_line("The window shows a page that is not the application's: " + address);
    if (page_replaced_) page_replaced_(*this);
}

void Application::own_page_loaded_again(const std::string& address) {
    log_line("The window loaded the application's page again: " + address);
    if (page_replaced_) page_replaced_(*this);
}

void Application::web_process_ended(std::string_view window, WebProcessEndReason reason,
                                    bool load_again) {
    // Nothing reaches the dead page; the fresh one listens anew.
    events_.forget_window(window);
    log_line(web_process_end_message(reason, load_again));
    if (page_replaced_) page_replaced_(*this);
}

void Application::dispatch(CommandRequest request) {
    // The responder is copied before the request can be moved into the invoke handler below.
    const Responder responder = request.responder;
    std::string plugin_name, command;
    // Only names that split into a plug-in and a command take this branch; anything else goes to
    // the invoke handler.
    if (split_plugin_command(request.name, plugin_name, command)) {
        const std::string label = request.window != nullptr ? request.window->label() : "";
        // A plug-in that serves a page script may always be called from the allow list's window,
        // even without an allow-list entry.
        const bool serves_page_script =
            label == context_.allowed_commands.window &&
            std::any_of(plugins_.begin(), plugins_.end(), [&](const auto& plugin) {
                return plugin->name() == plugin_name && !plugin->page_script().empty();
            });
        if (!serves_page_script && !context_.allowed_commands.allows(label, plugin_name, command)) {
            responder.reject("Command " + request.name + " not allowed");
            return;
        }
        // Registered plug-ins are searched before built-ins; a plug-in that declines lets any
        // other plug-in with the same name try.
        for (auto* list : {&plugins_, &builtin_plugins_}) {
            for (auto& plugin : *list) {
                if (plugin->name() != plugin_name) continue;
                if (plugin->handle(command, request, *this)) return;
            }
        }
        responder.reject("Command " + request.name + " is not supported by this shell");
        return;
    }
    // The name is copied because request is moved into the handler, and the rejection message
    // still needs it.
    const std::string name = request.name;
    if (!invoke_ || !invoke_(std::move(request), *this)) {
        responder.reject("Command " + name + " not found");
    }
}

}  // namespace ostrel::shell
