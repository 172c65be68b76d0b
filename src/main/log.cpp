#include "main/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "platform/known_folders.hpp"

namespace ostrel {

namespace fs = std::filesystem;

std::optional<fs::path> log_dir() {
    auto base = platform::app_data_dir();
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
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

void log_line(std::string_view message) {
    auto dir = log_dir();
    if (!dir) return;
    fs::path file = *dir / "ostrel.log";
    std::error_code ec;
    fs::create_directories(*dir, ec);
    auto size = fs::file_size(file, ec);  // follows links
    if (!ec && size > kLogSizeLimit) fs::remove(file, ec);

    // O_APPEND: every writer, in this process or another, writes at the end.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string line;
    line.reserve(message.size() + 24);
    line += '[';
    line += local_time_text();
    line += "] ";
    line += message;
    line += '\n';
    // One write call, so concurrent lines do not interleave.
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written <= 0) break;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    ::close(fd);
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
        if (written > now) continue;
        auto age = std::chrono::duration_cast<std::chrono::seconds>(now - written).count();
        if (age > kLogRetentionSeconds) {
            // Only files go: a sub-folder cannot be removed this way and stays.
            if (!fs::is_directory(path, entry_ec)) ::unlink(path.c_str());
        }
    }
}

std::string redact_path_word(std::string_view word) {
    std::size_t slashes = 0;
    for (char c : word) slashes += (c == '/');
    if (word.find('\\') != std::string_view::npos || word.find(":/") != std::string_view::npos ||
        slashes >= 2) {
        return "<path>";
    }
    return std::string(word);
}

}  // namespace ostrel
