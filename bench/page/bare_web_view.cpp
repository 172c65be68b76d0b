// The reference of the idle benchmark: a bare WebKitGTK window of the
// application's size showing a static page, with every setting at WebKit's
// default. It prints "loaded" once the page has finished loading and runs
// until it is ended.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>Reference</title></head>"
    "<body style=\"font-family: sans-serif; background: #fff; color: #222\">"
    "<h1>Welcome back</h1><p>Sign in to your account</p>"
    "<label>EMAIL<br><input placeholder=\"you@example.com\"></label><br>"
    "<label>PASSWORD<br><input type=\"password\"></label><br><button>Sign In</button>"
    "</body></html>";

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) {
        std::puts("loaded");
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 650);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
