#pragma once
// Opening a file of the log folder for appending (ostrel.log, stt-stats.log).
// The folder is this user's, but what stands at a file's name may not be a
// file of ours: a symbolic or hard link to a file elsewhere, a FIFO that
// would hold its opener for good, a folder, a file of another user. Only a
// regular file of this user with no other name is appended to. Anything else
// at the name is removed by that name (a link goes, never what it leads to;
// the other names of a hard-linked file keep it) and a new file takes its
// place.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

struct LogFileOpen {
    // Open for appending, never blocking; the caller closes it.
    int fd = -1;
    // When something else stood at the name and was removed: the sentence
    // that says what it was, for the application log.
    std::optional<std::string> set_aside;
};

// The log file at path, open for appending: the regular file of this user
// there, or a new one (mode 0644 less the umask) when there was none or
// something else had to be removed first. An error when no file of ours can
// be had there (a folder with contents at the name, an unwritable folder).
std::expected<LogFileOpen, std::string> open_log_file(const std::filesystem::path& path);

}  // namespace ostrel
