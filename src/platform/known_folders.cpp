/*
 * Resolves the user's home, data, cache, application data and download folders, following the XDG
 * conventions. Each folder comes from its environment variable when that variable holds an
 * absolute path, and otherwise from the home folder. The home folder itself falls back to the
 * password database. The download folder may also be read from the user-dirs.dirs file in the
 * config folder. Any folder that cannot be resolved comes back as nullopt.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace ostrel::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // Relative or empty values are ignored, so the caller falls back to its default as if the
    // variable were unset.
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> config_home() {
    if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
    if (auto home = home_dir()) return *home / ".config";
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    if (auto home = absolute_env("HOME")) return home;
    // sysconf may report no limit (-1), in which case a 16384-byte buffer is used.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> data_home() {
    if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
    if (auto home = home_dir()) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> cache_home() {
    if (auto dir = absolute_env("XDG_CACHE_HOME")) return dir;
    if (auto home = home_dir()) return *home / ".cache";
    return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir() {
    if (auto dir = data_home()) return *dir / kBundleIdentifier;
    return std::nullopt;
}

std::optional<std::filesystem::path> downloads_dir() {
    // An absolute environment value takes priority over the file.
    if (auto dir = absolute_env("XDG_DOWNLOAD_DIR")) return dir;
    auto config = config_home();
    if (!config) return std::nullopt;
    std::ifstream file(*config / "user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOWNLOAD_DIR=";
    while (std::getline(file, line)) {
        // rfind with position 0 tests whether the line starts with the key; a commented-out line
        // does not match.
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        // Removes one pair of surrounding quotes: "\"$HOME/Downloads\"" becomes "$HOME/Downloads".
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (value.rfind("$HOME", 0) == 0) {
            auto home = home_dir();
            if (!home) return std::nullopt;
            // Replaces only a leading $HOME (its 5 characters): with home /home/u,
            // "$HOME/Downloads" becomes "/home/u/Downloads".
            value = home->string() + value.substr(5);
        }
        // The first matching line decides the result; a relative or empty value yields nullopt
        // without reading further lines.
        if (value.empty() || value.front() != '/') return std::nullopt;
        return std::filesystem::path(value);
    }
    // A missing file or no matching line yields nullopt.
    return std::nullopt;
}

}  // namespace ostrel::platform
