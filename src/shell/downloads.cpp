#include "shell/downloads.hpp"

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "commands/download_destination.hpp"
#include "commands/pipeline_commands.hpp"
#include "main/log.hpp"
#include "platform/known_folders.hpp"
#include "shell/application.hpp"
#include "shell/web_window.hpp"

namespace ostrel::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReservedPath = "ostrel-reserved-path";
constexpr const char* kPageUri = "ostrel-page-uri";
constexpr const char* kFolderLink = "ostrel-folder-link";

// A link of its own for each download that needs one (see web_view_destination).
fs::path folder_link() {
    static unsigned count = 0;
    const auto data = platform::app_data_dir();
    if (!data) return {};
    return *data / "download-links" / ("folder-" + std::to_string(++count));
}

// The window showing our own page that started the download, or null.
WebWindow* own_page_window(Application& app, WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    if (view == nullptr) return nullptr;
    for (WebWindow* window : app.web_windows()) {
        if (window->web_view() == view && window->shows_own_page()) return window;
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

// Tells the page that started the download how it ended: saved under this
// path, or not saved for this reason. Each download is reported once.
void report(Application& app, WebKitDownload* download, const Result<fs::path>& saved) {
    const auto* uri =
        static_cast<const std::string*>(g_object_get_data(G_OBJECT(download), kPageUri));
    if (uri == nullptr) return;
    app.emit(kDownloadFinishedEvent, download_finished_payload(*uri, saved));
    g_object_set_data(G_OBJECT(download), kPageUri, nullptr);
}

void refuse(Application& app, WebKitDownload* download, const std::string& reason) {
    log_line("Download refused: " + reason);
    report(app, download, std::unexpected(reason));
    webkit_download_cancel(download);
}

gboolean on_decide_destination(WebKitDownload* download, const char* suggested, gpointer data) {
    auto& app = *static_cast<Application*>(data);
    auto folder = downloads_folder();
    if (!folder) {
        refuse(app, download, folder.error());
        return TRUE;
    }
    auto path = reserve_download_file(*folder, suggested != nullptr ? suggested : "");
    if (!path) {
        refuse(app, download, path.error());
        return TRUE;
    }
    auto destination = web_view_destination(*path, folder_link());
    if (!destination) {
        std::error_code ignored;
        fs::remove(*path, ignored);
        refuse(app, download, destination.error());
        return TRUE;
    }
    if (*destination != *path) {
        // The link goes when the download ends (its data is cleared) or is dropped.
        g_object_set_data_full(G_OBJECT(download), kFolderLink,
                               new fs::path(destination->parent_path()), [](gpointer p) {
                                   auto* link = static_cast<fs::path*>(p);
                                   std::error_code ignored;
                                   fs::remove(*link, ignored);
                                   delete link;
                               });
    }
    // The file was created empty for this download; WebKit may write over it.
    g_object_set_data_full(G_OBJECT(download), kReservedPath, new fs::path(*path),
                           [](gpointer p) { delete static_cast<fs::path*>(p); });
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, destination->c_str());
    return TRUE;
}

void on_finished(WebKitDownload* download, gpointer data) {
    g_object_set_data(G_OBJECT(download), kFolderLink, nullptr);
    const fs::path* path = reserved_path(download);
    if (path == nullptr) return;
    log_line("Download saved: " + path->string());
    report(*static_cast<Application*>(data), download, *path);
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
    const std::string reason = error != nullptr && error->message != nullptr && *error->message
                                   ? error->message
                                   : "unknown error";
    if (const fs::path* path = reserved_path(download)) {
        std::error_code ignored;
        if (fs::is_regular_file(*path, ignored) && fs::file_size(*path, ignored) == 0)
            fs::remove(*path, ignored);
        log_line("Download failed: " + path->string() + ": " + reason);
        // "finished" follows "failed": forget the file so that it is not reported as saved.
        g_object_set_data(G_OBJECT(download), kReservedPath, nullptr);
    } else if (const auto* uri = static_cast<const std::string*>(
                   g_object_get_data(G_OBJECT(download), kPageUri))) {
        // Nothing arrived to be saved (an object URL that names nothing).
        log_line("Download failed: " + *uri + ": " + reason);
    }
    // Nothing more when the download was refused (and reported) before.
    report(*static_cast<Application*>(data), download,
           std::unexpected("The download failed: " + reason));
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
    g_object_set_data_full(G_OBJECT(download), kPageUri, new std::string(uri),
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &app);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), &app);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), &app);
}

}  // namespace

void install_download_handler(WebKitWebContext* context, Application& app) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace ostrel::shell
