#pragma once
// A key-value store kept as one JSON object in a file of the application
// data folder. The file may hold secrets (the refresh token, the user's own
// AI key), so it is written with mode 0600, and atomically: a reader or a
// crash sees the old file or the new one, never half of one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "main/app_handle.hpp"

namespace ostrel::shell {

// Replaces path with content: a temporary file beside it (mode 0600), flushed
// to disk, renamed over path. The temporary file is locked by its writer from
// its creation until the rename. Removes the temporary files beside path that
// no writer holds (their writers ended during a save), and on failure its own.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content);

// The store file for the page's relative name ("auth.json") inside the data
// folder. Absolute names, names that climb out with ".." and names that lead
// out through a symbolic link are refused, as are names of a folder
// ("auth.json/"), names of the form of a temporary file, which the clean-up
// of another store would remove, and names with control characters (a NUL
// byte would cut the name short).
Result<std::filesystem::path> store_file_path(const std::filesystem::path& data_dir,
                                              std::string_view name);

// How deeply a stored value may nest. The page's values are flat records;
// copying, comparing and writing a value are recursive, so a value nested
// thousands deep would overflow the stack.
inline constexpr std::size_t kMaxValueDepth = 100;

class StoreFile {
public:
    // Opens the store at path: its entries when the file exists, none when it
    // does not; an error when it cannot be read or is not a regular file (a
    // FIFO, a socket, a folder), which is left alone. A file that is not a JSON
    // object (empty, cut short, edited by hand), or one that nests a value
    // deeper than kMaxValueDepth, holds nothing that can be used: the store
    // opens without entries, set_aside() says so, and the next save replaces
    // the file. Temporary files that other processes left
    // beside it are removed.
    static Result<StoreFile> open(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }
    std::optional<Json> get(const std::string& key) const;
    // An error, and the store unchanged, when the value nests deeper than
    // kMaxValueDepth.
    Status set(const std::string& key, const Json& value);
    // True when the key was there.
    bool erase(const std::string& key);
    const Json& entries() const { return entries_; }
    // Unsaved changes exist.
    bool dirty() const { return dirty_; }
    Status save();
    // Why the file's content was not taken, when it was not.
    const std::optional<std::string>& set_aside() const { return set_aside_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> set_aside_;
    Json entries_ = Json::object();
    bool dirty_ = false;
};

}  // namespace ostrel::shell
