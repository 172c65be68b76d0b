#pragma once
// The application log (ostrel.log) in the log folder of the application data
// folder. Logging is best effort: nothing here reports an error.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::uintmax_t kLogSizeLimit = 10'000'000;
inline constexpr long long kLogRetentionSeconds = 259'200;

// The log folder: application data folder / "logs". Creates nothing.
std::optional<std::filesystem::path> log_dir();
// log_dir() / "ostrel.log".
std::optional<std::filesystem::path> log_file_path();
// Appends "[YYYY-MM-DD HH:MM:SS] message\n" to the log file, a regular file of
// this user (see log_file.hpp). Never fails; safe from any thread.
void log_line(std::string_view message);
// Deletes every file of the log folder last written more than three days ago.
void clean_log_dir();
// "<path>" for a word that looks like a file path, else the word itself.
std::string redact_path_word(std::string_view word);
// The local wall-clock time as "YYYY-MM-DD HH:MM:SS".
std::string local_time_text();

}  // namespace ostrel
