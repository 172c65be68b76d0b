/*
 * Resolves where a speech model file is and whether it counts as usable, removes downloaded
 * copies, and formats texts that downloads report. Paths join the table's file name to the app
 * data folder or the program's resource folder; find_model checks the resource copy before the
 * downloaded one by the same size rule.
 */
#include "stt_engine/model_files.hpp"

#include "platform/known_folders.hpp"

namespace ostrel {

// Only builds the path; a caller that writes there must create the folder first.
Result<std::filesystem::path> models_dir() {
    auto app_dir = platform::app_data_dir();
    if (!app_dir) return std::unexpected(std::string("Cannot determine app data directory"));
    return *app_dir / "models";
}

std::optional<std::filesystem::path> resource_model_path(AppHandle& app, ModelIndex index) {
    auto resources = app.resource_dir();
    if (!resources) return std::nullopt;
    return *resources / "models" / std::string(model_file(index).file_name);
}

bool is_valid_model_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto metadata = std::filesystem::status(path, ec);
    // The error-code overloads turn a missing or unreadable path into false instead of an
    // exception, and a folder returns here before file_size is asked.
    if (ec || !std::filesystem::is_regular_file(metadata)) return false;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return !ec && size >= kMinModelBytes;
}

ModelLocation find_model(ModelIndex index,
                         const std::optional<std::filesystem::path>& resource_path) {
    // A valid resource copy wins even when a downloaded one exists; one under 10 MiB falls through
    // to the models folder.
    if (resource_path && is_valid_model_file(*resource_path)) {
        return ModelLocation::resource(*resource_path);
    }
    auto dir = models_dir();
    if (!dir) return ModelLocation::not_found();
    auto downloaded = *dir / std::string(model_file(index).file_name);
    if (is_valid_model_file(downloaded)) return ModelLocation::downloaded(std::move(downloaded));
    return ModelLocation::not_found();
}

bool remove_model_files(ModelIndex index) {
    auto dir = models_dir();
    if (!dir) return false;
    const std::string name(model_file(index).file_name);
    bool removed = false;
    for (const std::string& file : {name, name + ".part"}) {
        const auto path = *dir / file;
        std::error_code ec;
        // Skips missing paths and anything that is not a plain file, so a folder with either name
        // is left alone.
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        if (std::filesystem::remove(path, ec) && !ec) removed = true;
    }
    // Succeeds only when nothing else is left in the folder.
    std::error_code ignored;
    std::filesystem::remove(*dir, ignored);
    return removed;
}

std::string finalize_error(const std::error_code& error) {
    return "Failed to finalize model file: " + error.message();
}

std::string hex_digest(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

}  // namespace ostrel
