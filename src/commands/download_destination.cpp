#include "commands/download_destination.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace ostrel {
namespace {

// Candidates tried before giving up on a folder that holds them all.
constexpr unsigned kMaxCandidates = 10'000;

}  // namespace

Result<std::string> download_file_name(std::string_view suggested) {
    const auto slash = suggested.find_last_of("/\\");
    std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
    if (name.empty() || name == "." || name == "..") {
        return std::unexpected("Download has no usable file name: \"" + std::string(suggested) +
                               "\"");
    }
    return name;
}

std::string numbered_file_name(const std::string& name, unsigned n) {
    if (n == 0) return name;
    const std::filesystem::path path(name);
    return path.stem().string() + " (" + std::to_string(n) + ")" + path.extension().string();
}

Result<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                    std::string_view suggested) {
    auto name = download_file_name(suggested);
    if (!name) return std::unexpected(name.error());
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected("Failed to create downloads folder: " + error.message());
    for (unsigned n = 0; n < kMaxCandidates; ++n) {
        auto path = folder / numbered_file_name(*name, n);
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

}  // namespace ostrel
