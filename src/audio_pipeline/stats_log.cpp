/*
 * Formats and appends recognition statistics to a file descriptor owned by StatsLog, which closes
 * it on destruction. open_stats_log places the file in a logs folder beside the models folder.
 * open_stats_log_in creates the folder, opens the file under the application log's rule and writes
 * the session start line first. The write helpers do nothing when given a null log, so callers can
 * run without one.
 */
#include "audio_pipeline/stats_log.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "main/log.hpp"
#include "main/log_file.hpp"
#include "stt_engine/model_files.hpp"

namespace ostrel {

namespace fs = std::filesystem;

StatsLog::~StatsLog() {
    ::close(fd_);
}

void StatsLog::write_line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line += text;
    line += '\n';
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        // The newline is appended first so that a single write usually carries the whole line.
        // Partial writes are resumed, and an error or a zero-byte write abandons the rest.
        const ssize_t written = ::write(fd_, data, left);
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::string format_fixed(double value, int decimals) {
    char text[512];
    const int length = std::snprintf(text, sizeof text, "%.*f", decimals, value);
    if (length < 0) return {};
    // snprintf returns the full length even when the output is cut off. A longer result is
    // formatted again into a buffer with room for the terminator, which resize then drops.
    if (static_cast<std::size_t>(length) < sizeof text) return std::string(text, length);
    std::string long_text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(long_text.data(), long_text.size(), "%.*f", decimals, value);
    long_text.resize(static_cast<std::size_t>(length));
    return long_text;
}

namespace {

// The text right-aligned in a field of at least width characters.
std::string pad_left(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string pad_right(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string session_start_line(std::string_view model_file, std::uint32_t stream_rate,
                               std::int32_t n_threads) {
    return "session start: model=" + std::string(model_file) +
           " stream=" + std::to_string(stream_rate) + "Hz threads=" + std::to_string(n_threads) +
           " build=release";
}

std::string recognition_stats_line(std::string_view label, std::size_t sample_count,
                                   std::chrono::nanoseconds time) {
    // For example, 24000 samples and 1.2 s give audio 1.50, infer 1200 and rtf 0.80. With label
    // "final", the line is "final   audio= 1.50s infer= 1200ms rtf=0.80".
    const double audio = static_cast<double>(sample_count) / 16'000.0;
    const auto infer = std::chrono::duration_cast<std::chrono::milliseconds>(time).count();
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
    // Whole seconds and the nanosecond remainder are converted separately and then added.
    const double seconds = static_cast<double>(whole_seconds.count()) +
                           static_cast<double>((time - whole_seconds).count()) / 1e9;
    // The 0.001 s floor keeps an empty recognition from dividing by zero.
    const double rtf = seconds / std::max(audio, 0.001);
    return pad_right(std::string(label), 7) + " audio=" + pad_left(format_fixed(audio, 2), 5) +
           "s infer=" + pad_left(std::to_string(infer), 5) + "ms rtf=" + format_fixed(rtf, 2);
}

void write_stats_line(StatsLog* file, std::string_view label, std::size_t sample_count,
                      std::chrono::nanoseconds time) {
    if (file == nullptr) return;
    file->write_line(recognition_stats_line(label, sample_count, time));
}

void write_stats_text(StatsLog* file, std::string_view text) {
    if (file != nullptr) file->write_line(text);
}

std::unique_ptr<StatsLog> open_stats_log_in(const fs::path& log_folder, std::string_view model_file,
                                            std::uint32_t stream_rate, std::int32_t n_threads) {
    std::error_code ec;
    fs::create_directories(log_folder, ec);  // a failure shows when the file is opened
    const fs::path path = log_folder / kStatsFileName;
    // The same rule as the application log's own file: only a regular file
    // of this user is appended to.
    auto opened = open_log_file(path);
    if (!opened) return nullptr;
    // A note from opening, when there is one, goes to the application log.
    if (opened->set_aside) log_line(*opened->set_aside);
    auto file = std::make_unique<StatsLog>(opened->fd);
    file->write_line(session_start_line(model_file, stream_rate, n_threads));
    return file;
}

std::unique_ptr<StatsLog> open_stats_log(std::uint32_t stream_rate, std::int32_t n_threads,
                                         ModelIndex model_index) {
    // Without a models folder there is no log folder, so no statistics file is opened.
    auto models = models_dir();
    if (!models) return nullptr;
    return open_stats_log_in(models->parent_path() / "logs", model_file(model_index).file_name,
                             stream_rate, n_threads);
}

}  // namespace ostrel
