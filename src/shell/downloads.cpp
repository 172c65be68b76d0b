#include "shell/downloads.hpp"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "commands/download_destination.hpp"
#include "commands/pipeline_commands.hpp"
#include "main/log.hpp"
#include "shell/application.hpp"
#include "shell/web_window.hpp"

namespace ostrel::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReservedPath = "ostrel-reserved-path";

// The window showing our own page that started the download, or null.
WebWindow* own_page_window(Application& app, WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    if (view == nullptr) return nullptr;
    for (WebWindow* window : app.web_windows()) {
        if (window->web_view() == view && window->is_own_origin(webkit_web_view_get_uri(view)))
            return window;
    }
    return nullptr;
}

// Whether the downloaded address is one of the page's own: its object URLs,
// a data URL it built, or an address of its own origin.
bool own_address(const WebWindow& window, const std::string& uri) {
    if (uri.starts_with("data:")) return true;
    if (uri.starts_with("blob:")) return window.is_own_origin(uri.c_str() + 5);
    return window.is_own_origin(uri.c_str());
}

std::string request_uri(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

const fs::path* reserved_path(WebKitDownload* download) {
    return static_cast<const fs::path*>(g_object_get_data(G_OBJECT(download), kReservedPath));
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer) {
    auto folder = get_downloads_path();
    if (!folder) {
        log_line("Download refused: " + folder.error());
        webkit_download_cancel(download);
        return TRUE;
    }
    auto path = reserve_download_file(fs::path(*folder), suggested != nullptr ? suggested : "");
    if (!path) {
        log_line("Download refused: " + path.error());
        webkit_download_cancel(download);
        return TRUE;
    }
    // The file was created empty for this download; WebKit may write over it.
    g_object_set_data_full(G_OBJECT(download), kReservedPath, new fs::path(*path),
                           [](gpointer p) { delete static_cast<fs::path*>(p); });
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path->c_str());
    return TRUE;
}

void on_finished(WebKitDownload* download, gpointer) {
    if (const fs::path* path = reserved_path(download))
        log_line("Download saved: " + path->string());
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    const fs::path* path = reserved_path(download);
    if (path == nullptr) return;
    std::error_code ignored;
    if (fs::is_regular_file(*path, ignored) && fs::file_size(*path, ignored) == 0)
        fs::remove(*path, ignored);
    log_line("Download failed: " + path->string() + ": " +
             (error != nullptr ? error->message : "unknown error"));
    // "finished" follows "failed": forget the file so that it is not reported as saved.
    g_object_set_data(G_OBJECT(download), kReservedPath, nullptr);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto& app = *static_cast<Application*>(data);
    const std::string uri = request_uri(download);
    WebWindow* window = own_page_window(app, download);
    if (window == nullptr || !own_address(*window, uri)) {
        log_line("Download refused: not started by the application's own page: " + uri);
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

void install_download_handler(WebKitWebContext* context, Application& app) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace ostrel::shell
