#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; ours is ostrel::Status

#include "shell/global_shortcut_plugin.hpp"

#include <gtk/gtk.h>

#include <vector>

#include "shell/application.hpp"
#include "shell/main_thread.hpp"
#include "shell/x11_key_grabber.hpp"

namespace ostrel::shell {
namespace {

class GlobalShortcutPlugin final : public Plugin, public GlobalShortcuts {
public:
    ~GlobalShortcutPlugin() override {
        if (filtering_) gdk_window_remove_filter(nullptr, filter, this);
    }

    std::string_view name() const override { return "global-shortcut"; }

    Status initialize(Application& app) override {
        app.set_global_shortcuts(this);
        GdkDisplay* display = gdk_display_get_default();
        if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
            grabber_ = std::make_unique<X11KeyGrabber>(gdk_x11_display_get_xdisplay(display));
            // Key events of our grabs arrive on the root window, which GDK
            // does not turn into events of its own.
            gdk_window_add_filter(nullptr, filter, this);
            filtering_ = true;
        }
        return {};
    }

    // The page's own global-shortcut commands are not offered: the program's
    // shortcut command registers the one shortcut.
    bool handle(std::string_view, CommandRequest&, Application&) override { return false; }

    Status register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override {
        if (!grabber_) {
            return std::unexpected(std::string("Global shortcuts need an X11 display"));
        }
        if (auto status = grabber_->grab(shortcut); !status) return status;
        handlers_.push_back({shortcut, std::move(handler)});
        return {};
    }

    Status unregister_all() override {
        if (grabber_) grabber_->ungrab_all();
        handlers_.clear();
        return {};
    }

private:
    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<GlobalShortcutPlugin*>(data);
        if (!self->grabber_) return GDK_FILTER_CONTINUE;
        auto match = self->grabber_->interpret(*static_cast<XEvent*>(native));
        if (!match) return GDK_FILTER_CONTINUE;
        // The handler may unregister (and so clear the list): call a copy.
        std::vector<ShortcutHandler> handlers;
        for (const auto& entry : self->handlers_) {
            if (entry.shortcut == match->shortcut) handlers.push_back(entry.handler);
        }
        run_main_thread_callback([&] {
            for (auto& handler : handlers) {
                if (handler) handler(match->shortcut, match->state);
            }
        });
        return GDK_FILTER_REMOVE;
    }

    struct Entry {
        Shortcut shortcut;
        ShortcutHandler handler;
    };
    std::unique_ptr<X11KeyGrabber> grabber_;
    std::vector<Entry> handlers_;
    bool filtering_ = false;
};

}  // namespace

std::unique_ptr<Plugin> global_shortcut_plugin() {
    return std::make_unique<GlobalShortcutPlugin>();
}

}  // namespace ostrel::shell
