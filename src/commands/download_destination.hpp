#pragma once
// Where a download started by the page is saved: under the page's file name
// in the Downloads folder, never over an existing file.

#include <filesystem>
#include <string>
#include <string_view>

#include "main/app_handle.hpp"

namespace ostrel {

// The page's file name as a plain file name: its last path component (after
// the last "/" or "\"). An error when nothing usable remains ("", ".", "..").
Result<std::string> download_file_name(std::string_view suggested);

// The n-th candidate for a file name: the name itself for 0, else the stem,
// " (n)" and the extension ("notes.md", 1 -> "notes (1).md").
std::string numbered_file_name(const std::string& name, unsigned n);

// Creates the folder when it is missing and reserves the first free candidate
// in it by creating that file, empty and exclusively, so that two downloads of
// one name never share a file. Answers the reserved file's path.
Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                    std::string_view suggested);

}  // namespace ostrel
