#pragma once
// Where the speech model file lives: the model table, the models folder, the
// copy in the program's resource folder, and the valid-model rule.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "main/app_handle.hpp"

namespace ostrel {

// The three English models, by index. Every caller uses Base.
enum class ModelIndex : std::uint8_t { Tiny = 0, Base = 1, Small = 2 };

// The published SHA-256 of ggml-base.en.bin (147,964,211 bytes).
inline constexpr std::string_view model_digest =
    "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002";

struct ModelFile {
    std::string_view file_name;
    std::optional<std::string_view> expected_digest;  // 64 lower-case hex digits
};

inline constexpr std::array<ModelFile, 3> MODEL_FILES = {{
    {"ggml-tiny.en.bin", std::nullopt},
    {"ggml-base.en.bin", model_digest},
    {"ggml-small.en.bin", std::nullopt},
}};

inline const ModelFile& model_file(ModelIndex index) {
    return MODEL_FILES[static_cast<std::size_t>(index)];
}

// The smallest size of a usable model file: 10 MiB.
inline constexpr std::uintmax_t kMinModelBytes = 10485760;

// The app data folder joined with "models"; not created here. Error:
// "Cannot determine app data directory".
Result<std::filesystem::path> models_dir();

// "models/<file name>" in the program's resource folder, or nothing when the
// shell cannot resolve that folder. Existence is not checked.
std::optional<std::filesystem::path> resource_model_path(AppHandle& app, ModelIndex index);

// A file (not a folder) whose metadata can be read and that holds at least
// 10,485,760 bytes.
bool is_valid_model_file(const std::filesystem::path& path);

struct ModelLocation {
    enum class Kind { Resource, Downloaded, NotFound };
    Kind kind = Kind::NotFound;
    std::filesystem::path path;  // empty for NotFound

    static ModelLocation resource(std::filesystem::path path) {
        return {Kind::Resource, std::move(path)};
    }
    static ModelLocation downloaded(std::filesystem::path path) {
        return {Kind::Downloaded, std::move(path)};
    }
    static ModelLocation not_found() { return {}; }
    bool operator==(const ModelLocation&) const = default;
};

// A valid resource copy first, else a valid copy in the models folder.
ModelLocation find_model(ModelIndex index,
                         const std::optional<std::filesystem::path>& resource_path);

// Deletes the downloaded file and its ".part" file, then the models folder if
// it is empty. True when at least one file was deleted.
bool remove_model_files(ModelIndex index);

// "Failed to finalize model file: {}" with the description of a failed move.
std::string finalize_error(const std::error_code& error);

// Each byte as two lower-case hexadecimal digits, in order.
std::string hex_digest(std::span<const unsigned char> bytes);

}  // namespace ostrel
