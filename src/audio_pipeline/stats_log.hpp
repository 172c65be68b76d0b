#pragma once
// The transcription statistics file, stt-stats.log in the log folder: one line
// per recognition (audio length, recognition time, real-time factor) and the
// run's backlog, error and echo notes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "stt_engine/model_files.hpp"

namespace ostrel {

inline constexpr const char* kStatsFileName = "stt-stats.log";

// An open statistics file, appended to; closed when destroyed.
class StatsLog {
public:
    explicit StatsLog(int fd) : fd_(fd) {}
    ~StatsLog();
    StatsLog(const StatsLog&) = delete;
    StatsLog& operator=(const StatsLog&) = delete;

    // Writes the text and a line feed; a failed write is ignored.
    void write_line(std::string_view text);

private:
    int fd_;
};

// Opens the statistics file of the run (creating the log folder) and writes
// its "session start" line. Nothing when the file cannot be opened.
std::unique_ptr<StatsLog> open_stats_log(std::uint32_t stream_rate, std::int32_t n_threads,
                                         ModelIndex model_index);
// The same in a given log folder with a given model file name.
std::unique_ptr<StatsLog> open_stats_log_in(const std::filesystem::path& log_folder,
                                            std::string_view model_file, std::uint32_t stream_rate,
                                            std::int32_t n_threads);

// The first line of a run.
std::string session_start_line(std::string_view model_file, std::uint32_t stream_rate,
                               std::int32_t n_threads);

// "{:<7} audio={:>5.2}s infer={:>5}ms rtf={:.2}" for one recognition of
// sample_count samples at 16 kHz that took the given time.
std::string recognition_stats_line(std::string_view label, std::size_t sample_count,
                                   std::chrono::nanoseconds time);

// Writes the recognition line when the file exists.
void write_stats_line(StatsLog* file, std::string_view label, std::size_t sample_count,
                      std::chrono::nanoseconds time);
// Writes one line of text when the file exists.
void write_stats_text(StatsLog* file, std::string_view text);

// The number in fixed-point form with the given count of decimals, rounded to
// the nearest (an exact binary half to the even neighbour: 0.125 -> "0.12").
std::string format_fixed(double value, int decimals);

}  // namespace ostrel
