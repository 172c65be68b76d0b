/*
 * Implements five built-in plug-ins that answer bridge commands from GTK, WebKit and application
 * state: window, webview, app, event and resources. Each handle call matches the command name and
 * answers through request.responder, answer or take. It returns true once the command is handled
 * and false when the plug-in has no such command. Window and webview commands act on the window
 * named by the optional label argument, or else on the calling window. Event commands record
 * listeners in the application's event registry and deliver emits by evaluating a script in each
 * listener's window.
 */
#include "shell/builtin_plugins.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "main/command_answer.hpp"
#include "shell/application.hpp"
#include "shell/event_registry.hpp"
#include "shell/plugin_args.hpp"
#include "shell/web_window.hpp"

namespace ostrel::shell {
namespace {

// --- window ----------------------------------------------------------------

Json monitor_json(GdkMonitor* monitor) {
    // A missing monitor becomes JSON null, so callers that pass a possibly absent monitor still
    // resolve rather than reject.
    if (monitor == nullptr) return Json(nullptr);
    GdkRectangle geometry{}, workarea{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // Rectangles are scaled into device pixels: a 1920×1080 area at scale 2 is reported as
    // 3840×2160, and an origin at x 100 becomes 200.
    auto rect = [scale](const GdkRectangle& r) {
        return Json{{"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
                    {"size", {{"width", r.width * scale}, {"height", r.height * scale}}}};
    };
    Json out = Json::object();
    out["name"] = model != nullptr ? Json(model) : Json(nullptr);
    // The full geometry's size and position sit at the top level, while the work area keeps both
    // under its own key.
    out["size"] = rect(geometry)["size"];
    out["position"] = rect(geometry)["position"];
    out["workArea"] = rect(workarea);
    out["scaleFactor"] = scale;
    return out;
}

class WindowPlugin final : public Plugin {
public:
    std::string_view name() const override { return "window"; }

    // Commands that need no window come first. The default display may be absent, and the monitor
    // queries then give an empty list or null.
    bool handle(std::string_view command, CommandRequest& request, Application& app) override {
        GdkDisplay* display = gdk_display_get_default();
        if (command == "get_all_windows") {
            Json labels = Json::array();
            for (WebWindow* w : app.web_windows()) labels.push_back(w->label());
            request.responder.resolve(std::move(labels));
            return true;
        }
        if (command == "available_monitors") {
            Json list = Json::array();
            // The display check is part of the loop condition, so with no display the list stays
            // empty.
            for (int i = 0; display != nullptr && i < gdk_display_get_n_monitors(display); ++i) {
                list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
            }
            request.responder.resolve(std::move(list));
            return true;
        }
        if (command == "primary_monitor") {
            request.responder.resolve(
                monitor_json(display ? gdk_display_get_primary_monitor(display) : nullptr));
            return true;
        }
        if (command == "cursor_position") {
            GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (pointer == nullptr) {
                request.responder.reject("No pointer device");
                return true;
            }
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            request.responder.resolve(Json{{"x", x}, {"y", y}});
            return true;
        }
        if (command == "monitor_from_point") {
            PluginArgs args(request);
            auto x = args.number("x");
            auto y = args.number("y");
            if (!x || !y) {
                // The first missing coordinate's error is reported.
                request.responder.reject(!x ? x.error() : y.error());
                return true;
            }
            request.responder.resolve(
                monitor_json(display ? gdk_display_get_monitor_at_point(
                                           display, static_cast<int>(*x), static_cast<int>(*y))
                                     : nullptr));
            return true;
        }

        // The rest act on one window: the one named by `label`, else the caller.
        PluginArgs args(request);
        // When take yields nothing, the argument was unusable and the command counts as handled
        // with no further answer here.
        auto label = take(request, args.optional_text("label"));
        if (!label) return true;
        std::string wanted =
            label->value_or(request.window != nullptr ? request.window->label() : "");
        WebWindow* window = app.web_window(wanted);
        if (window == nullptr) {
            request.responder.reject("window not found");
            return true;
        }
        GtkWindow* gtk = window->gtk_window();
        // These are answered from the window's own results and come before the GTK window check;
        // the comma expression answers and then returns true.
        if (command == "close") return answer(request, window->close()), true;
        if (command == "hide") return answer(request, window->hide()), true;
        if (command == "show") return answer(request, window->show()), true;
        if (command == "minimize") return answer(request, window->minimize()), true;
        if (command == "unminimize") return answer(request, window->unminimize()), true;
        if (command == "maximize") return answer(request, window->maximize()), true;
        if (command == "unmaximize") return answer(request, window->unmaximize()), true;
        if (command == "toggle_maximize") return answer(request, window->toggle_maximize()), true;
        if (command == "internal_toggle_maximize") {
            // The drag region's double click: only a resizable window changes.
            if (window->is_resizable()) return answer(request, window->toggle_maximize()), true;
            request.responder.resolve(Json(nullptr));
            return true;
        }
        if (command == "set_focus") return answer(request, window->set_focus()), true;
        if (command == "start_dragging") return answer(request, window->start_dragging()), true;
        // The remaining queries read the GTK window directly, so a window whose widget is gone is
        // rejected here.
        if (gtk == nullptr) {
            request.responder.reject("The window no longer exists");
            return true;
        }
        // is_visible and is_minimized give results that may carry an error, which answer passes
        // on; the later queries give plain values.
        auto resolve_result = [&](const Result<bool>& value) {
            answer(request, value);
            return true;
        };
        if (command == "is_visible") return resolve_result(window->is_visible());
        if (command == "is_minimized") return resolve_result(window->is_minimized());
        auto resolve = [&](Json value) {
            request.responder.resolve(std::move(value));
            return true;
        };
        if (command == "is_maximized") return resolve(window->is_maximized());
        if (command == "is_fullscreen") return resolve(window->is_fullscreen());
        if (command == "is_focused") return resolve(window->is_focused());
        if (command == "is_decorated") return resolve(window->is_decorated());
        if (command == "is_resizable") return resolve(window->is_resizable());
        // Maximizable follows resizability and minimizable is always true; neither value is read
        // from GTK.
        if (command == "is_maximizable") return resolve(window->is_resizable());
        if (command == "is_minimizable") return resolve(true);
        if (command == "is_closable")
            return resolve(static_cast<bool>(gtk_window_get_deletable(gtk)));
        if (command == "is_enabled") {
            return resolve(static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(gtk))));
        }
        if (command == "is_always_on_top") return resolve(window->is_always_on_top());
        if (command == "inner_size") return resolve(window->inner_size());
        if (command == "outer_size") return resolve(window->outer_size());
        if (command == "inner_position") return resolve(window->inner_position());
        if (command == "outer_position") return resolve(window->outer_position());
        if (command == "scale_factor") return resolve(window->scale_factor());
        if (command == "title") return resolve(window->title());
        if (command == "theme") {
            // The theme comes from the process-wide GTK setting, not from this window, so every
            // window reports the same value.
            gboolean dark = FALSE;
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                         nullptr);
            return resolve(dark ? "dark" : "light");
        }
        if (command == "current_monitor") {
            // A window with no GdkWindow yet reports a null monitor.
            GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(gtk));
            return resolve(monitor_json(gdk_window && display
                                            ? gdk_display_get_monitor_at_window(display, gdk_window)
                                            : nullptr));
        }
        // Unknown window commands are left unanswered here.
        return false;
    }
};

// --- web view --------------------------------------------------------------

class WebviewPlugin final : public Plugin {
public:
    std::string_view name() const override { return "webview"; }

    bool handle(std::string_view command, CommandRequest& request, Application& app) override {
        // Each entry gives the window's label for both the view and its window.
        if (command == "get_all_webviews") {
            Json list = Json::array();
            for (WebWindow* w : app.web_windows()) {
                list.push_back(Json{{"label", w->label()}, {"windowLabel", w->label()}});
            }
            request.responder.resolve(std::move(list));
            return true;
        }
        PluginArgs args(request);
        auto label = take(request, args.optional_text("label"));
        if (!label) return true;
        // Same lookup as the window plug-in: the label argument, else the caller's label.
        WebWindow* window = app.web_window(
            label->value_or(request.window != nullptr ? request.window->label() : ""));
        if (window == nullptr) {
            request.responder.reject("webview not found");
            return true;
        }
        // The web view fills its window.
        if (command == "webview_position") {
            request.responder.resolve(Json{{"x", 0}, {"y", 0}});
            return true;
        }
        if (command == "webview_size") {
            // The view fills its window, so its size is the window's inner size.
            request.responder.resolve(window->inner_size());
            return true;
        }
        if (command == "internal_toggle_devtools") {
            answer(request, window->toggle_devtools());
            return true;
        }
        return false;
    }
};

// --- application -----------------------------------------------------------

class AppPlugin final : public Plugin {
public:
    std::string_view name() const override { return "app"; }

    bool handle(std::string_view command, CommandRequest& request, Application& app) override {
        // Only the listed commands count as handled; any other name falls to the final else and
        // returns false.
        const auto& product = app.context().product;
        if (command == "name") {
            request.responder.resolve(product.product_name);
        } else if (command == "version") {
            request.responder.resolve(product.version.text());
        } else if (command == "identifier") {
            request.responder.resolve(product.identifier);
        } else if (command == "bundle_type") {
            // Always null.
            request.responder.resolve(Json(nullptr));
        } else if (command == "shell_version") {
            // The running WebKit version as major.minor.micro; for example, versions 2, 42 and 1
            // give "2.42.1".
            request.responder.resolve(std::to_string(webkit_get_major_version()) + "." +
                                      std::to_string(webkit_get_minor_version()) + "." +
                                      std::to_string(webkit_get_micro_version()));
        } else if (command == "supports_multiple_windows") {
            // Always false.
            request.responder.resolve(false);
        } else {
            return false;
        }
        return true;
    }
};

// --- events ----------------------------------------------------------------

// {kind: "Any"} or {kind: ..., label}: the label, or none for any target.
Result<std::optional<std::string>> read_target(const Json* target) {
    // A missing or null target means any target, and a bare string is taken as the label.
    if (target == nullptr || target->is_null()) return std::optional<std::string>();
    if (target->is_string()) return std::optional<std::string>(target->get<std::string>());
    if (!target->is_object()) return std::unexpected(std::string("invalid event target"));
    auto kind = target->find("kind");
    // Kind "Any" wins over any label. Any other kind is not checked and only its label is read, so
    // {kind: "X", label: "main"} targets "main".
    if (kind != target->end() && kind->is_string() && kind->get<std::string>() == "Any") {
        return std::optional<std::string>();
    }
    auto label = target->find("label");
    if (label == target->end() || !label->is_string()) {
        return std::unexpected(std::string("invalid event target"));
    }
    return std::optional<std::string>(label->get<std::string>());
}

class EventPlugin final : public Plugin {
public:
    std::string_view name() const override { return "event"; }

    bool handle(std::string_view command, CommandRequest& request, Application& app) override {
        // The event name is read and checked before the command is matched, so a missing or
        // invalid name is rejected even for an unknown command.
        PluginArgs args(request);
        auto event = take(request, args.text("event"));
        if (!event) return true;
        if (!valid_event_name(*event)) {
            request.responder.reject(
                "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
            return true;
        }
        if (command == "listen") {
            // Both values are read before either is checked, and the handler's error is reported
            // first.
            auto handler = args.number("handler");
            auto target = read_target(args.raw("target"));
            if (!handler || !target) {
                request.responder.reject(!handler ? handler.error() : target.error());
                return true;
            }
            // The listener belongs to the calling window, which is where emits later deliver it;
            // with no caller the label is empty.
            const std::string window = request.window != nullptr ? request.window->label() : "";
            const auto id =
                app.events().listen(*event, *target, window, static_cast<std::uint64_t>(*handler));
            request.responder.resolve(id);
            return true;
        }
        if (command == "unlisten") {
            auto id = take(request, args.number("eventId"));
            if (!id) return true;
            // eventId is cast to unsigned 32 bits, and the call is answered null whatever the
            // registry did.
            app.events().unlisten(*event, static_cast<std::uint32_t>(*id));
            request.responder.resolve(Json(nullptr));
            return true;
        }
        if (command == "emit" || command == "emit_to") {
            std::optional<std::string> target;
            // Only emit_to reads a target; plain emit passes no target to listeners_for.
            if (command == "emit_to") {
                auto read = take(request, read_target(args.raw("target")));
                if (!read) return true;
                target = *read;
            }
            const Json* payload = args.raw("payload");
            // A missing payload is delivered as null.
            const Json value = payload != nullptr ? *payload : Json(nullptr);
            std::optional<std::string_view> view;
            if (target) view = *target;
            for (const auto& listener : app.events().listeners_for(*event, view)) {
                // Listeners whose window can no longer be found are skipped.
                if (WebWindow* window = app.web_window(listener.window)) {
                    window->evaluate_script(event_delivery_script(listener, value));
                }
            }
            // When the window whose label matches the context's configured window emits the
            // closing event, the application is told its close has begun.
            if (*event == kWindowClosingEvent && request.window != nullptr &&
                request.window->label() == app.context().window.label) {
                app.close_begun();
            }
            // The emit is answered once each delivery script has been handed to its window.
            request.responder.resolve(Json(nullptr));
            return true;
        }
        return false;
    }
};

// --- resources -------------------------------------------------------------

class ResourcesPlugin final : public Plugin {
public:
    std::string_view name() const override { return "resources"; }

    bool handle(std::string_view command, CommandRequest& request, Application& app) override {
        // close is the only command here.
        if (command != "close") return false;
        PluginArgs args(request);
        auto rid = take(request, args.number("rid"));
        if (!rid) return true;
        // The rid is cast to unsigned 32 bits, so 3.7 closes id 3 and, on failure, reports
        // "resource id 3 is invalid".
        if (!app.resources().close(static_cast<std::uint32_t>(*rid))) {
            request.responder.reject("resource id " + std::to_string(static_cast<long long>(*rid)) +
                                     " is invalid");
            return true;
        }
        request.responder.resolve(Json(nullptr));
        return true;
    }
};

}  // namespace

// A fresh set is built on each call, so every caller owns its own plug-in objects.
std::vector<std::unique_ptr<Plugin>> make_builtin_plugins() {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<WindowPlugin>());
    plugins.push_back(std::make_unique<WebviewPlugin>());
    plugins.push_back(std::make_unique<AppPlugin>());
    plugins.push_back(std::make_unique<EventPlugin>());
    plugins.push_back(std::make_unique<ResourcesPlugin>());
    return plugins;
}

}  // namespace ostrel::shell
