#include "shell/page_close.hpp"

#include "main/log.hpp"

namespace ostrel::shell {
namespace {

struct PageClose {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;  // a reference of its own
    std::function<void()> begun;
    guint timer = 0;  // set while the page is asked

    ~PageClose() { g_object_unref(view); }
};

gboolean on_page_silent(gpointer data) {
    auto* state = static_cast<PageClose*>(data);
    state->timer = 0;
    log_line("The page did not answer the request to close; closing the window");
    gtk_widget_destroy(GTK_WIDGET(state->window));
    return G_SOURCE_REMOVE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* state = static_cast<PageClose*>(data);
    if (state->timer == 0) {
        state->timer =
            g_timeout_add(static_cast<guint>(kPageCloseWait.count()), on_page_silent, state);
        // The page is asked first; the close begins with it. Without a page
        // to ask, the view answers at once, from in here, and the window
        // (with this state) may be gone afterwards.
        const std::function<void()> begun = state->begun;
        webkit_web_view_try_close(state->view);
        if (begun) begun();
    }
    return TRUE;  // the window goes when the page has answered
}

void on_page_closed(WebKitWebView*, gpointer data) {
    auto* state = static_cast<PageClose*>(data);
    if (state->begun) state->begun();
    gtk_widget_destroy(GTK_WIDGET(state->window));
}

void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* state = static_cast<PageClose*>(data);
    if (state->timer != 0) g_source_remove(state->timer);
    state->timer = 0;
    g_signal_handlers_disconnect_by_data(state->view, state);
}

}  // namespace

void connect_page_close(GtkWindow* window, WebKitWebView* view, std::function<void()> begun) {
    auto* state = new PageClose{window, WEBKIT_WEB_VIEW(g_object_ref(view)), std::move(begun)};
    g_object_set_data_full(
        G_OBJECT(window), "ostrel-page-close", state,
        +[](gpointer data) { delete static_cast<PageClose*>(data); });
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), state);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), state);
    g_signal_connect(view, "close", G_CALLBACK(on_page_closed), state);
}

}  // namespace ostrel::shell
