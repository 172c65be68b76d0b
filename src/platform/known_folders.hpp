#pragma once
// The user's well-known folders, resolved the XDG way.

#include <filesystem>
#include <optional>

namespace ostrel::platform {

// The bundle identifier that names the application data folder.
inline constexpr const char* kBundleIdentifier = "com.harrowmint.ostrel";

// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share.
std::optional<std::filesystem::path> data_home();
// data_home() joined with the bundle identifier.
std::optional<std::filesystem::path> app_data_dir();
// The XDG download folder (user-dirs.dirs), or nothing when it is not configured.
std::optional<std::filesystem::path> downloads_dir();
// $XDG_CACHE_HOME when set and absolute, else $HOME/.cache.
std::optional<std::filesystem::path> cache_home();
// $HOME, else the password database's home folder.
std::optional<std::filesystem::path> home_dir();

}  // namespace ostrel::platform
