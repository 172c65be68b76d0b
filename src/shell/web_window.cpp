#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; ours is ostrel::Status

#include "shell/web_window.hpp"

#include "shell/application.hpp"
#include "shell/bridge.hpp"
#include "shell/bridge_script.hpp"
#include "shell/drag_region_script.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_close.hpp"
#include "shell/policy_decisions.hpp"

namespace ostrel::shell {

namespace {

std::string origin_of(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    const auto path = url.find('/', scheme_end + 3);
    return path == std::string::npos ? url : url.substr(0, path);
}

GdkPixbuf* pixbuf_from_icon(const WindowIcon& icon) {
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width * icon.height * 4)) {
        return nullptr;
    }
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

void disable_feature(WebKitSettings* settings, std::string_view identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (identifier == webkit_feature_get_identifier(feature)) {
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
    webkit_feature_list_unref(features);
}

}  // namespace

WebWindow::WebWindow(Application& app, WindowConfig config)
    : app_(app),
      config_(std::move(config)),
      navigation_(NavigationPolicy::for_context(app.context())) {}

std::unique_ptr<WebWindow> WebWindow::create(Application& app, const WindowConfig& config,
                                             WebKitWebContext* context, const std::string& url,
                                             bool automation) {
    std::unique_ptr<WebWindow> self(new WebWindow(app, config));
    self->origin_ = origin_of(url);
    self->page_url_ = url;
    self->resizable_ = config.resizable;
    self->always_on_top_ = config.always_on_top;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    self->window_ = GTK_WINDOW(window);
    gtk_window_set_title(self->window_, config.title.c_str());
    gtk_window_set_default_size(self->window_, config.width, config.height);
    gtk_window_set_decorated(self->window_, config.decorations);
    if (config.center) gtk_window_set_position(self->window_, GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(self->window_, config.always_on_top);
    gtk_window_set_keep_below(self->window_, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(self->window_, config.skip_taskbar);
    gtk_window_set_accept_focus(self->window_, config.focusable);
    gtk_window_set_focus_on_map(self->window_, config.focus);
    gtk_window_set_deletable(self->window_, config.closable);
    if (config.visible_on_all_workspaces) gtk_window_stick(self->window_);
    if (GdkPixbuf* icon = pixbuf_from_icon(app.context().default_window_icon)) {
        gtk_window_set_icon(self->window_, icon);
        g_object_unref(icon);
    }
    if (config.transparent) {
        // An RGBA visual lets the desktop show where the page paints nothing
        // (under a compositing window manager).
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(window, visual);
        }
        gtk_widget_set_app_paintable(window, TRUE);
    }
    self->apply_size_limits();

    // The web view, with the bridge object defined before any page script.
    self->content_ = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(self->content_, script);
    webkit_user_script_unref(script);
    WebKitUserScript* drag =
        webkit_user_script_new(kDragRegionScript.data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(self->content_, drag);
    webkit_user_script_unref(drag);
    // The plug-ins' scripts, for the application's own page only.
    const std::string own_pages = self->origin_ + "/*";
    const char* const allow_list[] = {own_pages.c_str(), nullptr};
    for (std::string_view source : app.page_scripts()) {
        const std::string text(source);
        WebKitUserScript* page_script = webkit_user_script_new(
            text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(self->content_, page_script);
        webkit_user_script_unref(page_script);
    }
    // The signal is connected before the channel is registered.
    const std::string signal = "script-message-with-reply-received::" + std::string(kBridgeChannel);
    g_signal_connect(self->content_, signal.c_str(), G_CALLBACK(on_script_message), self.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(
        self->content_, std::string(kBridgeChannel).c_str(), nullptr);

    // A quiet window costs nothing: the page's style sheet makes the text
    // caret transparent, so a blinking caret would only make the web view
    // repaint the focused field twice a second (a few per cent of a core with
    // software rendering) to show nothing new. A steady caret never repaints.
    g_object_set(gtk_widget_get_settings(window), "gtk-cursor-blink", FALSE, nullptr);

    WebKitSettings* settings = webkit_settings_new();
    bool devtools = config.devtools.value_or(
#ifdef NDEBUG
        false
#else
        true
#endif
    );
    webkit_settings_set_enable_developer_extras(settings, devtools);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // The microphone screen asks for access while the window may be in the
    // background (after the shortcut set-up, or under a test driver); by
    // default WebKit holds such a request until the window is focused.
    disable_feature(settings, "GetUserMediaRequiresFocus");
    // No script reads or writes the clipboard by itself; the user's own copy
    // and paste keys work without this.
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    // The compositing policy. Every rendering update composites the whole
    // window, about 20 ms of CPU with software rendering however small the
    // change (software_rendering.cpp keeps the rasteriser in one thread); the
    // two ways to make it cheaper both show wrong pixels in the see-through
    // window (screenshots of the X server under a compositing manager, a
    // page whose animation runs and then whose screen changes):
    // - without hardware acceleration an update costs half as much, but what
    //   a screen change uncovers keeps the old screen's pixels;
    // - compositing only the damaged areas (WebKit's experimental
    //   UseDamagingInformationForCompositing) cuts a spinner's cost by 60 %,
    //   but while it runs the window shows only the spinner: the rest of the
    //   page never appears.
    // So the window keeps full compositing, and the page keeps the number of
    // updates down instead (few-step animations, none while unwatched).
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);

    self->view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", self->content_,
        "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    if (config.transparent) {
        const GdkRGBA clear = {0, 0, 0, 0};
        webkit_web_view_set_background_color(self->view_, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(self->view_));

    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), self.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), self.get());
    g_signal_connect(self->view_, "load-changed", G_CALLBACK(on_load_changed), self.get());
    g_signal_connect(self->view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     self.get());
    // Where the view may go, and that it opens no other view, is the
    // navigation policy's.
    if (!app.other_pages_allowed()) {
        g_signal_connect(self->view_, "decide-policy",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
                             auto* owner = static_cast<WebWindow*>(data);
                             return carry_out_navigation_policy(owner->navigation_, decision, type,
                                                                owner->shown_document_);
                         }),
                         self.get());
    }
    g_signal_connect(
        self->view_, "create",
        G_CALLBACK(
            +[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
                carry_out_new_window_policy(static_cast<WebWindow*>(data)->navigation_, action);
                return nullptr;
            }),
        self.get());
    // Every close lets the page run its unload handlers first; window.close()
    // in the page (and a WebDriver session's end) closes the window.
    // The close begins when the window is asked to close.
    connect_page_close(self->window_, self->view_, [app = &self->app_] { app->close_begun(); });
    g_signal_connect(self->view_, "permission-request", G_CALLBACK(on_permission_request),
                     self.get());
    g_signal_connect(self->view_, "query-permission-state", G_CALLBACK(on_query_permission),
                     self.get());
    // A page driven by automation gets its capture without a permission
    // request; the capture starting counts as the grant then.
    g_signal_connect(self->view_, "notify::microphone-capture-state",
                     G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
                         auto* owner = static_cast<WebWindow*>(data);
                         if (webkit_web_view_get_microphone_capture_state(view) !=
                                 WEBKIT_MEDIA_CAPTURE_STATE_NONE &&
                             owner->shows_own_page()) {
                             owner->app_.microphone_grant().record();
                         }
                     }),
                     self.get());
    // WebKitGTK has no zoom keys of its own (Ctrl with the wheel or with
    // plus/minus reach the page as ordinary input), which is what a window
    // with zoom_hotkeys_enabled off needs.

    webkit_web_view_load_uri(self->view_, url.c_str());
    if (config.maximized) gtk_window_maximize(self->window_);
    if (config.fullscreen) gtk_window_fullscreen(self->window_);
    if (config.visible) {
        gtk_widget_show_all(window);
        if (config.focus) gtk_widget_grab_focus(GTK_WIDGET(self->view_));
    } else {
        gtk_widget_show(GTK_WIDGET(self->view_));
        self->hidden_ = true;
    }
    return self;
}

WebWindow::~WebWindow() {
    if (content_ != nullptr) {
        g_signal_handlers_disconnect_by_data(content_, this);
        g_object_unref(content_);
    }
    if (window_ != nullptr && !destroyed_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

void WebWindow::apply_size_limits() {
    GdkGeometry geometry{};
    int hints = 0;
    if (!resizable_) {
        // A fixed size: the current one is both the least and the most.
        int width = 0, height = 0;
        gtk_window_get_size(window_, &width, &height);
        geometry.min_width = geometry.max_width = width;
        geometry.min_height = geometry.max_height = height;
        hints = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else {
        if (config_.min_width || config_.min_height) {
            geometry.min_width = config_.min_width.value_or(0);
            geometry.min_height = config_.min_height.value_or(0);
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (config_.max_width || config_.max_height) {
            geometry.max_width = config_.max_width.value_or(G_MAXSHORT);
            geometry.max_height = config_.max_height.value_or(G_MAXSHORT);
            hints |= GDK_HINT_MAX_SIZE;
        }
    }
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

bool WebWindow::is_own_origin(const char* uri) const {
    return uri != nullptr && navigation_.is_own_origin(uri);
}

bool WebWindow::shows_own_page() const {
    if (destroyed_ || view_ == nullptr) return false;
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr && navigation_.is_own_document(uri);
}

void WebWindow::evaluate_script(const std::string& script) {
    if (destroyed_ || view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// --- signals ---------------------------------------------------------------

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    const auto state = event->new_window_state;
    if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
        self->minimized_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
        self->maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    }
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
        self->fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    if (event->changed_mask & GDK_WINDOW_STATE_ABOVE) {
        self->always_on_top_ = (state & GDK_WINDOW_STATE_ABOVE) != 0;
    }
    return FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->destroyed_ = true;
    self->view_ = nullptr;
    self->window_ = nullptr;
    // Closing the window ends the application.
    self->app_.quit();
}

void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    // A new document has new callbacks: the old page's listeners go.
    if (event == WEBKIT_LOAD_STARTED) self->app_.events().forget_window(self->config_.label);
    if (event == WEBKIT_LOAD_FINISHED) self->restarts_.page_loaded();
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const char* uri = webkit_web_view_get_uri(view);
    const bool replaced = !self->shown_document_.empty();
    self->shown_document_ = uri != nullptr ? uri : "";
    if (!self->shows_own_page()) {
        // Whatever else the view shows (another origin's page, another file
        // of our own origin) is foreign: nothing goes on listening for it.
        self->app_.foreign_page_shown(self->shown_document_);
    } else if (replaced) {
        // A fresh document of our page (a reload) knows nothing of what the
        // old one started: that ends with the old one.
        self->app_.own_page_loaded_again(self->shown_document_);
    }
}

void WebWindow::on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    WebProcessEndReason why = WebProcessEndReason::Crashed;
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            break;
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            why = WebProcessEndReason::ExceededMemoryLimit;
            break;
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            why = WebProcessEndReason::EndedByApplication;
            break;
    }
    // The page died with its process, and the view shows no document now:
    // what the page started ends, and the page's load that follows is its
    // first in the fresh process, not a replacement of a running page.
    const bool load_again = self->restarts_.ended();
    self->shown_document_.clear();
    self->app_.web_process_ended(self->config_.label, why, load_again);
    if (load_again) webkit_web_view_load_uri(view, self->page_url_.c_str());
}

gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    run_main_thread_callback([&] { handle_bridge_message(self->app_, *self, message, reply); });
    return TRUE;
}

gboolean WebWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                          gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // The page's own microphone use (the user asked for it on the microphone
    // screen); cameras and other origins are refused.
    if (self->shows_own_page() && webkit_user_media_permission_is_for_audio_device(media) &&
        !webkit_user_media_permission_is_for_video_device(media) &&
        !webkit_user_media_permission_is_for_display_device(media)) {
        self->app_.microphone_grant().record();
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    return TRUE;
}

gboolean WebWindow::on_query_permission(WebKitWebView*, WebKitPermissionStateQuery* query,
                                        gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    const char* name = webkit_permission_state_query_get_name(query);
    if (name == nullptr || std::string_view(name) != "microphone" || !self->shows_own_page()) {
        return FALSE;
    }
    // "prompt" until the user first allowed access; WebKitGTK never tells the
    // page of a later change, so the answer holds for the page's life.
    webkit_permission_state_query_finish(query, self->app_.microphone_grant().granted()
                                                    ? WEBKIT_PERMISSION_STATE_GRANTED
                                                    : WEBKIT_PERMISSION_STATE_PROMPT);
    return TRUE;
}

// --- window requests -------------------------------------------------------

namespace {

Status gone() {
    return std::unexpected(std::string("The window no longer exists"));
}

}  // namespace

Status WebWindow::set_always_on_top(bool on) {
    if (destroyed_) return gone();
    gtk_window_set_keep_above(window_, on);
    always_on_top_ = on;
    return {};
}

Status WebWindow::set_skip_taskbar(bool skip) {
    if (destroyed_) return gone();
    gtk_window_set_skip_taskbar_hint(window_, skip);
    return {};
}

Status WebWindow::set_resizable(bool resizable) {
    if (destroyed_) return gone();
    resizable_ = resizable;
    apply_size_limits();
    return {};
}

Status WebWindow::minimize() {
    if (destroyed_) return gone();
    gtk_window_iconify(window_);
    minimized_ = true;
    return {};
}

Status WebWindow::unminimize() {
    if (destroyed_) return gone();
    gtk_window_deiconify(window_);
    minimized_ = false;
    return {};
}

Status WebWindow::show() {
    if (destroyed_) return gone();
    gtk_widget_show(GTK_WIDGET(window_));
    hidden_ = false;
    return {};
}

Status WebWindow::hide() {
    if (destroyed_) return gone();
    gtk_widget_hide(GTK_WIDGET(window_));
    hidden_ = true;
    return {};
}

Status WebWindow::set_focus() {
    if (destroyed_) return gone();
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    guint32 time = GDK_CURRENT_TIME;
    if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
        // A fresh server time, so the window manager's focus-stealing
        // prevention does not take the request for a stale one.
        time = gdk_x11_get_server_time(gdk_window);
    }
    gtk_window_present_with_time(window_, time);
    minimized_ = false;
    hidden_ = false;
    return {};
}

Result<bool> WebWindow::is_visible() {
    if (destroyed_) return std::unexpected(std::string("The window no longer exists"));
    return !hidden_ && gtk_widget_get_visible(GTK_WIDGET(window_));
}

Result<bool> WebWindow::is_minimized() {
    if (destroyed_) return std::unexpected(std::string("The window no longer exists"));
    return minimized_;
}

Result<std::uintptr_t> WebWindow::native_handle() {
    if (destroyed_) return std::unexpected(std::string("The window no longer exists"));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk_window == nullptr) {
        return std::unexpected(std::string("The window has no native handle yet"));
    }
    if (!GDK_IS_X11_WINDOW(gdk_window)) {
        return std::unexpected(std::string("The window is not an X11 window"));
    }
    return static_cast<std::uintptr_t>(gdk_x11_window_get_xid(gdk_window));
}

Status WebWindow::close() {
    if (destroyed_) return gone();
    gtk_window_close(window_);
    return {};
}

Status WebWindow::maximize() {
    if (destroyed_) return gone();
    gtk_window_maximize(window_);
    maximized_ = true;
    return {};
}

Status WebWindow::unmaximize() {
    if (destroyed_) return gone();
    gtk_window_unmaximize(window_);
    maximized_ = false;
    return {};
}

Status WebWindow::toggle_maximize() {
    return maximized_ ? unmaximize() : maximize();
}

Status WebWindow::start_dragging() {
    if (destroyed_) return gone();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::unexpected(std::string("No pointer device to drag with"));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
    return {};
}

bool WebWindow::is_focused() const {
    return !destroyed_ && gtk_window_is_active(window_);
}

double WebWindow::scale_factor() const {
    return destroyed_ ? 1.0 : gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

Json WebWindow::inner_size() const {
    const double scale = scale_factor();
    int width = 0, height = 0;
    if (!destroyed_) gtk_window_get_size(window_, &width, &height);
    return Json{{"width", static_cast<int>(width * scale)},
                {"height", static_cast<int>(height * scale)}};
}

Json WebWindow::outer_size() const {
    const double scale = scale_factor();
    int width = 0, height = 0;
    GdkWindow* gdk_window = destroyed_ ? nullptr : gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk_window != nullptr) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk_window, &frame);
        width = frame.width;
        height = frame.height;
    } else if (!destroyed_) {
        gtk_window_get_size(window_, &width, &height);
    }
    return Json{{"width", static_cast<int>(width * scale)},
                {"height", static_cast<int>(height * scale)}};
}

Json WebWindow::inner_position() const {
    const double scale = scale_factor();
    int x = 0, y = 0;
    GdkWindow* gdk_window = destroyed_ ? nullptr : gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk_window != nullptr) gdk_window_get_origin(gdk_window, &x, &y);
    return Json{{"x", static_cast<int>(x * scale)}, {"y", static_cast<int>(y * scale)}};
}

Json WebWindow::outer_position() const {
    const double scale = scale_factor();
    int x = 0, y = 0;
    GdkWindow* gdk_window = destroyed_ ? nullptr : gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk_window != nullptr) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk_window, &frame);
        x = frame.x;
        y = frame.y;
    }
    return Json{{"x", static_cast<int>(x * scale)}, {"y", static_cast<int>(y * scale)}};
}

std::string WebWindow::title() const {
    if (destroyed_) return "";
    const char* text = gtk_window_get_title(window_);
    return text != nullptr ? text : "";
}

Status WebWindow::toggle_devtools() {
    if (destroyed_) return gone();
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    if (!webkit_settings_get_enable_developer_extras(settings)) {
        return std::unexpected(std::string("Developer tools are not available in this build"));
    }
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    if (webkit_web_inspector_get_attached_height(inspector) > 0 ||
        webkit_web_inspector_get_web_view(inspector) != nullptr) {
        webkit_web_inspector_close(inspector);
    } else {
        webkit_web_inspector_show(inspector);
    }
    return {};
}

}  // namespace ostrel::shell
