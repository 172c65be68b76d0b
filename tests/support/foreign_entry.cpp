/*
 * Creates, at a given path, one of several kinds of entry other than a regular file of the
 * caller's own. It holds any descriptor the entry needs, a FIFO reader or a listening socket,
 * until destruction. kind_words gives the phrase for each kind, and written_into_fifo drains what
 * writers have put into a held FIFO.
 */
#include "support/foreign_entry.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/temp_data_home.hpp"

namespace ostrel::testing {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
    // errno is read here, so fail must be called right after the call that failed, before anything
    // else can change errno.
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::string kind_words(ForeignKind kind) {
    switch (kind) {
        case ForeignKind::symbolic_link:
            return "a symbolic link";
        case ForeignKind::hard_link:
            return "a file with other names (hard links)";
        case ForeignKind::fifo:
            return "a FIFO";
        case ForeignKind::socket:
            return "a socket";
        case ForeignKind::empty_folder:
            return "a folder";
        case ForeignKind::file_of_another_user:
            return "a file of another user";
    }
    return {};
}

ForeignEntry::ForeignEntry(ForeignKind kind, const fs::path& path, const fs::path& outside,
                           bool fifo_reader) {
    // Parent folders are made first so each kind can be created under a path that does not yet
    // exist.
    fs::create_directories(path.parent_path());
    switch (kind) {
        case ForeignKind::symbolic_link:
            fs::create_symlink(outside, path);
            break;
        case ForeignKind::hard_link:
            fs::create_hard_link(outside, path);
            break;
        case ForeignKind::fifo:
            if (::mkfifo(path.c_str(), 0600) != 0) fail("mkfifo " + path.string());
            if (fifo_reader) {
                // O_NONBLOCK lets the read end open at once with no writer present, and makes
                // later reads return instead of blocking when the FIFO is empty.
                fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd_ < 0) fail("open " + path.string());
            }
            break;
        case ForeignKind::socket: {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd_ < 0) fail("socket");
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // sun_path must also hold the terminating NUL, hence the >= test.
            if (path.string().size() >= sizeof address.sun_path) {
                throw std::runtime_error("socket path too long: " + path.string());
            }
            std::strcpy(address.sun_path, path.c_str());
            if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(fd_, 1) != 0) {
                fail("bind " + path.string());
            }
            break;
        }
        case ForeignKind::empty_folder:
            fs::create_directory(path);
            break;
        case ForeignKind::file_of_another_user:
            write_file(path, "[2026-01-01 00:00:00] another user's line\n");
            // Giving the file to another owner normally needs root; when chown fails, the
            // constructor throws.
            if (::chown(path.c_str(), 65534, 65534) != 0) fail("chown " + path.string());
            break;
    }
}

ForeignEntry::~ForeignEntry() {
    if (fd_ >= 0) ::close(fd_);
}

std::string ForeignEntry::written_into_fifo() {
    std::string text;
    struct stat info {};
    // Only a held FIFO descriptor is read; a socket's descriptor, or no descriptor at all, gives
    // an empty string.
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISFIFO(info.st_mode)) return text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        // On the nonblocking FIFO, an empty pipe gives -1 with EAGAIN and a pipe with no writer
        // gives 0; either one ends the drain.
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace ostrel::testing
