#pragma once
// One native window with its web view (GTK 3 + WebKitGTK), created from the
// window configuration, and the window requests of the program and of the
// page's window commands.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "app_context/app_context.hpp"
#include "main/app_handle.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/web_process_end.hpp"

namespace ostrel::shell {

class Application;

class WebWindow final : public WindowHandle {
public:
    // Creates the window, its web view (with the bridge installed) and loads
    // url. automation: the view is driven by a WebDriver session.
    static std::unique_ptr<WebWindow> create(Application& app, const WindowConfig& config,
                                             WebKitWebContext* context, const std::string& url,
                                             bool automation);
    ~WebWindow() override;
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    const WindowConfig& config() const { return config_; }

    // True when the address is on one of the origins of the application's
    // page (its document or a file it loads, see NavigationPolicy).
    bool is_own_origin(const char* uri) const;
    // True when the view shows the application's own page: its document, not
    // another file of its origin nor another origin's page.
    bool shows_own_page() const;

    // Runs a script in the page; the result is not awaited.
    void evaluate_script(const std::string& script);

    // WindowHandle
    std::string label() const override { return config_.label; }
    Status set_always_on_top(bool on) override;
    Status set_skip_taskbar(bool skip) override;
    Status set_resizable(bool resizable) override;
    Status minimize() override;
    Status unminimize() override;
    Status show() override;
    Status set_focus() override;
    Result<bool> is_visible() override;
    Result<bool> is_minimized() override;
    Result<std::uintptr_t> native_handle() override;

    // The page's window commands.
    Status hide();
    Status close();
    Status maximize();
    Status unmaximize();
    Status toggle_maximize();
    Status start_dragging();
    bool is_maximized() const { return maximized_; }
    bool is_fullscreen() const { return fullscreen_; }
    bool is_focused() const;
    bool is_always_on_top() const { return always_on_top_; }
    bool is_resizable() const { return resizable_; }
    bool is_decorated() const { return config_.decorations; }
    double scale_factor() const;
    // Physical pixels.
    Json inner_size() const;
    Json outer_size() const;
    Json inner_position() const;
    Json outer_position() const;
    std::string title() const;
    Status toggle_devtools();

private:
    WebWindow(Application& app, WindowConfig config);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self);
    static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                          gpointer self);
    static gboolean on_query_permission(WebKitWebView*, WebKitPermissionStateQuery* query,
                                        gpointer self);
    void apply_size_limits();

    Application& app_;
    WindowConfig config_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::string origin_;  // scheme://host of the page this window serves
    // The address of the application's page: loaded at creation, and again
    // when the web process that showed it has ended.
    std::string page_url_;
    WebProcessRestarts restarts_;
    NavigationPolicy navigation_;
    // The address of the last document the view committed (empty before the
    // first): what the navigation policy keeps in place.
    std::string shown_document_;
    bool minimized_ = false;
    bool maximized_ = false;
    bool fullscreen_ = false;
    bool always_on_top_ = false;
    bool resizable_ = true;
    bool hidden_ = false;
    bool destroyed_ = false;
};

}  // namespace ostrel::shell
