/*
 * Turns a suggested download name into a file name of valid UTF-8 without control characters that
 * fits the folder's name limit. reserve_download_file then claims the first free numbered variant
 * by exclusive creation, leaving an empty file. web_view_destination gives a path to that file
 * that is entirely UTF-8, through a symlink when needed. download_finished_payload reports the
 * saved name or the error as JSON.
 */
#include "commands/download_destination.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "main/unicode_text.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Candidates tried before giving up on a folder that holds them all.
constexpr unsigned kMaxCandidates = 10'000;

// Well-formed UTF-8 with every control character (C0, DEL and C1) as "_".
std::string without_control_characters(std::string_view text) {
    const std::string utf8 = decode_utf8_lossy(text);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        // U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F, and each pair becomes a
        // single "_". Continuation bytes are at least 0x80, so they never match the C0 test. For
        // example, "a\tb" becomes "a_b".
        const bool c1 =
            byte == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) {
            out += '_';
            if (c1) ++i;
        } else {
            out += utf8[i];
        }
    }
    return out;
}

// The longest start of the UTF-8 text that fits in max bytes and ends on a
// character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    // Backs off over continuation bytes (10xxxxxx) to the start of a character. For example, "aé"
    // (a, 0xC3, 0xA9) with max 2 gives "a".
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The name's stem, then suffix, then its extension, within max bytes: the
// stem gives way first; an extension too long to keep is cut like the stem.
std::string fitted_name(const std::string& name, std::string_view suffix, std::size_t max) {
    const fs::path path(name);
    std::string stem = path.stem().string();
    std::string extension = path.extension().string();
    // When the suffix and extension leave no room, the whole name is treated as the stem and no
    // extension is kept apart.
    if (suffix.size() + extension.size() >= max) {
        stem = name;
        extension.clear();
    }
    const std::size_t room =
        max > suffix.size() + extension.size() ? max - suffix.size() - extension.size() : 0;
    // For example, "report.pdf" with suffix " (2)" gives "report (2).pdf".
    return std::string(utf8_prefix(stem, room)) + std::string(suffix) + extension;
}

}  // namespace

Result<std::string> download_file_name(std::string_view suggested, std::size_t max_bytes) {
    // Only the part after the last slash or backslash is kept, so "a/b\\c.txt" gives "c.txt".
    const auto slash = suggested.find_last_of("/\\");
    const std::string name = without_control_characters(
        slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
    // These names cannot be created as a file in the folder.
    if (name.empty() || name == "." || name == "..") {
        return std::unexpected("Download has no usable file name: \"" +
                               without_control_characters(suggested) + "\"");
    }
    return fitted_name(name, "", max_bytes);
}

std::string numbered_file_name(const std::string& name, unsigned n, std::size_t max_bytes) {
    const std::string suffix = n == 0 ? "" : " (" + std::to_string(n) + ")";
    return fitted_name(name, suffix, max_bytes);
}

std::size_t max_file_name_bytes(const fs::path& folder) {
    // pathconf gives -1 on error or when there is no limit, and the default is used then.
    const long max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : kDefaultMaxFileNameBytes;
}

Result<fs::path> reserve_download_file(const fs::path& folder, std::string_view suggested) {
    auto name = download_file_name(suggested);
    if (!name) return std::unexpected(name.error());
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return std::unexpected("Failed to create downloads folder: " + error.message());
    const std::size_t max = max_file_name_bytes(folder);
    for (unsigned n = 0; n < kMaxCandidates; ++n) {
        auto path = folder / numbered_file_name(*name, n, max);
        // O_EXCL makes the existence check and the creation a single step: a taken name fails with
        // EEXIST and the next number is tried. Any other error stops the search.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            return std::unexpected("Failed to create download file: " +
                                   std::string(std::strerror(errno)));
    }
    return std::unexpected("Failed to create download file: every numbered name is taken");
}

Result<fs::path> web_view_destination(const fs::path& reserved, const fs::path& link) {
    // When the path comes from reserve_download_file its file name is UTF-8, so only the folder
    // part can fail this check, and the link stands in for that folder.
    if (is_valid_utf8(reserved.native())) return reserved;
    if (!is_valid_utf8(link.native()))
        return std::unexpected(
            "Failed to reach the downloads folder: the link's path is not UTF-8");
    std::error_code error;
    fs::create_directories(link.parent_path(), error);
    // Any existing entry at the link is removed first; a missing link is not an error for remove.
    if (!error) fs::remove(link, error);
    if (!error) fs::create_directory_symlink(reserved.parent_path(), link, error);
    if (error) return std::unexpected("Failed to reach the downloads folder: " + error.message());
    return link / reserved.filename();
}

Json download_finished_payload(std::string_view url, const Result<fs::path>& saved) {
    Json payload = Json::object();
    // Every string put into the payload is lossily decoded so that it is valid UTF-8. The payload
    // carries exactly one of fileName or error.
    payload["url"] = decode_utf8_lossy(url);
    if (saved)
        payload["fileName"] = decode_utf8_lossy(saved->filename().native());
    else
        payload["error"] = decode_utf8_lossy(saved.error());
    return payload;
}

}  // namespace ostrel
