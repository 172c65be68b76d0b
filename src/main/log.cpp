/*
 * Keeps the application log under the application data folder. log_line works out the path on
 * every call, creates the folder and deletes an oversized file. It then opens through
 * open_log_file and writes, ahead of its own line, any note that function returns about something
 * it removed. clean_log_dir prunes old files, and redact_path_word masks words that look like
 * paths.
 */
#include "main/log.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "main/log_file.hpp"
#include "platform/known_folders.hpp"

namespace ostrel {

namespace fs = std::filesystem;

std::optional<fs::path> log_dir() {
    auto base = platform::app_data_dir();
    // Without an application data folder there is no log, and every caller here returns quietly.
    if (!base) return std::nullopt;
    return *base / "logs";
}

std::optional<fs::path> log_file_path() {
    auto dir = log_dir();
    if (!dir) return std::nullopt;
    return *dir / "ostrel.log";
}

std::string local_time_text() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a local struct rather than shared storage, so log_line may run on several
    // threads at once.
    localtime_r(&now, &local);
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0, hence the added offsets.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

namespace {

void append_stamped(std::string& text, std::string_view time, std::string_view message) {
    text += '[';
    text += time;
    text += "] ";
    text += message;
    text += '\n';
}

}  // namespace

void log_line(std::string_view message) {
    auto dir = log_dir();
    if (!dir) return;
    fs::path file = *dir / "ostrel.log";
    std::error_code ec;
    // The error is ignored: if the folder cannot be made, open_log_file fails below and the line
    // is dropped.
    fs::create_directories(*dir, ec);
    // The size of what stands at the name itself, never of what a link
    // leads to.
    struct stat named {};
    // Above 10,000,000 bytes the file is deleted, so the open below starts a fresh one instead of
    // growing it further.
    if (::lstat(file.c_str(), &named) == 0 && named.st_size > static_cast<off_t>(kLogSizeLimit)) {
        ::unlink(file.c_str());
    }

    // O_APPEND: every writer, in this process or another, writes at the end.
    auto opened = open_log_file(file);
    if (!opened) return;
    const std::string time = local_time_text();
    std::string text;
    // 24 bytes covers the bracket, the 19-character time, "] " and the newline (23 in all) around
    // the message.
    text.reserve(message.size() + 24);
    // The note about a removed entry comes first, with the same time stamp.
    if (opened->set_aside) append_stamped(text, time, *opened->set_aside);
    append_stamped(text, time, message);
    // One write call, so concurrent lines do not interleave.
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(opened->fd, data, left);
        // A short write continues from where it stopped; an error or zero abandons the rest,
        // leaving a partial line.
        if (written <= 0) break;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    ::close(opened->fd);
}

void clean_log_dir() {
    auto dir = log_dir();
    if (!dir) return;
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        std::error_code entry_ec;
        auto written = fs::last_write_time(path, entry_ec);  // follows links
        if (entry_ec) continue;
        // A time in the future, for example after a clock change, is skipped rather than giving a
        // negative age.
        if (written > now) continue;
        auto age = std::chrono::duration_cast<std::chrono::seconds>(now - written).count();
        // kLogRetentionSeconds is 259,200 s, that is three days.
        if (age > kLogRetentionSeconds) {
            // Only files go: a sub-folder cannot be removed this way and stays.
            if (!fs::is_directory(path, entry_ec)) ::unlink(path.c_str());
        }
    }
}

std::string redact_path_word(std::string_view word) {
    std::size_t slashes = 0;
    for (char c : word) slashes += (c == '/');
    // For example "a/b" has one slash and is kept, "/tmp/x" has two and becomes "<path>", and
    // "C:/x" matches ":/".
    if (word.find('\\') != std::string_view::npos || word.find(":/") != std::string_view::npos ||
        slashes >= 2) {
        return "<path>";
    }
    return std::string(word);
}

}  // namespace ostrel
