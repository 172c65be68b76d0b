#include "main/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Other writers (threads, a second launch) create, append to and delete the
// same file at the same time; a name that changed between the look and the
// open is looked at again, a few times.
constexpr int kOpenAttempts = 8;

// What the entry described by info is, when it is not a log file of ours.
std::optional<std::string_view> foreign_kind(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return "a symbolic link";
    if (S_ISFIFO(info.st_mode)) return "a FIFO";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (!S_ISREG(info.st_mode)) return "a device";
    if (info.st_uid != ::geteuid()) return "a file of another user";
    if (info.st_nlink != 1) return "a file with other names (hard links)";
    return std::nullopt;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

std::expected<LogFileOpen, std::string> open_log_file(const fs::path& path) {
    const std::string name = path.filename().string();
    std::optional<std::string> set_aside;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0) {
            if (errno != ENOENT) return std::unexpected(errno_text("Cannot look at " + name));
            // Created new, never through a link: a name that appeared in
            // the meantime is looked at again.
            const int fd =
                ::open(path.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd >= 0) return LogFileOpen{fd, std::move(set_aside)};
            if (errno != EEXIST) return std::unexpected(errno_text("Cannot create " + name));
            continue;
        }
        if (const auto kind = foreign_kind(named)) {
            // Removed by its name; an empty folder goes too, a folder with
            // contents stays and the log goes on without this file.
            const int removed =
                S_ISDIR(named.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str());
            if (removed != 0 && errno != ENOENT) {
                return std::unexpected(errno_text(name + " in the log folder is " +
                                                  std::string(*kind) + " that cannot be removed"));
            }
            // Another writer that removed it says so.
            if (removed == 0) {
                set_aside = name + " in the log folder was " + std::string(*kind) +
                            ", not a log file of this user; it was removed and a new file started";
            }
            continue;
        }
        // Neither a link followed nor a FIFO waited on, should the name
        // have changed since the look.
        const int fd = ::open(path.c_str(),
                              O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT || errno == ELOOP || errno == ENXIO || errno == EISDIR) continue;
            return std::unexpected(errno_text("Cannot open " + name));
        }
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && same_file(opened, named) && !foreign_kind(opened)) {
            return LogFileOpen{fd, std::move(set_aside)};
        }
        ::close(fd);
    }
    return std::unexpected(name + " in the log folder kept changing while it was opened");
}

}  // namespace ostrel
