#pragma once
// Where a download started by the page is saved: under the page's file name
// in the Downloads folder, never over an existing file, and what the page is
// told about it afterwards.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "main/app_handle.hpp"

namespace ostrel {

// The event that tells the page how each of its downloads ended.
inline constexpr std::string_view kDownloadFinishedEvent = "download-finished";

// The longest file name (in bytes) most Linux file systems take.
inline constexpr std::size_t kDefaultMaxFileNameBytes = 255;

// The page's file name as a plain file name: its last path component (after
// the last "/" or "\"), read as UTF-8 with anything ill-formed replaced by
// U+FFFD, every control character (U+0000 to U+001F, U+007F to U+009F)
// replaced by "_", and shortened to max_bytes at a character boundary while
// keeping its extension. An error when nothing usable remains ("", ".", "..").
Result<std::string> download_file_name(std::string_view suggested,
                                       std::size_t max_bytes = kDefaultMaxFileNameBytes);

// The n-th candidate for a file name: the name itself for 0, else the stem,
// " (n)" and the extension ("notes.md", 1 -> "notes (1).md"); the stem is
// shortened so that the candidate fits in max_bytes.
std::string numbered_file_name(const std::string& name, unsigned n,
                               std::size_t max_bytes = kDefaultMaxFileNameBytes);

// The longest file name the folder's file system takes; the common limit when
// it cannot be asked.
std::size_t max_file_name_bytes(const std::filesystem::path& folder);

// Creates the folder when it is missing and reserves the first free candidate
// in it by creating that file, empty and exclusively, so that two downloads of
// one name never share a file. Answers the reserved file's path.
Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                    std::string_view suggested);

// Where the web view is told to write the reserved file. It takes only UTF-8
// paths (another path leaves the download hanging), so a reserved file whose
// path is not UTF-8 is reached through link, made (or replaced) as a symbolic
// link to the file's folder; a UTF-8 path is answered as it is, with no link.
Result<std::filesystem::path> web_view_destination(const std::filesystem::path& reserved,
                                                   const std::filesystem::path& link);

// The payload of kDownloadFinishedEvent for the download of url:
// {url, fileName} with the saved file's name, or {url, error} with the reason
// it was not saved.
Json download_finished_payload(std::string_view url, const Result<std::filesystem::path>& saved);

}  // namespace ostrel
