/*
 * Keeps one running instance per identifier and user, using a Unix socket and a lock file beside
 * it. The socket goes in XDG_RUNTIME_DIR when that passes check_private_folder, and otherwise in a
 * private folder under the cache home. claim_single_instance first tries to hand the launch's
 * arguments and working folder to a listening instance. When nobody listens, it takes an flock on
 * the lock file, waiting up to options.closing_wait while a closing instance holds it, then binds
 * the socket and keeps listener and lock. The listener uses accept_launch_connection,
 * read_launch_message and decode_launch, and stop_listening removes only the socket it bound.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/known_folders.hpp"

namespace ostrel::shell {

namespace fs = std::filesystem;

namespace {

// 1 << 20 = 1,048,576 bytes at most for one launch message, checked by read_launch_message as data
// arrives.
constexpr std::size_t kMaxMessage = 1 << 20;

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The address of a socket. sun_path holds 107 bytes, while a runtime or cache
// folder under a long home folder can make a longer path: such a path is
// reached through a descriptor of its folder, /proc/self/fd/<n>/<name>, which
// stays open (and is closed with the address) until the bind or connect.
class SocketAddress {
public:
    SocketAddress() = default;
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    ~SocketAddress() {
        if (folder_ >= 0) ::close(folder_);
    }

    // False with errno set when the socket's folder cannot be opened; an error
    // when even the short form does not fit.
    Result<bool> set(const fs::path& socket) {
        std::string path = socket.string();
        // sun_path holds 108 bytes including the final NUL, so a path of 108 characters or more
        // takes the /proc form: with the folder on descriptor 7, a long ".../app.sock" becomes
        // "/proc/self/fd/7/app.sock".
        if (path.size() >= sizeof(address_.sun_path)) {
            // O_PATH opens the folder only as a place to reach names in, without needing read
            // permission; the destructor closes it.
            folder_ = ::open(socket.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder_ < 0) return false;
            path = "/proc/self/fd/" + std::to_string(folder_) + "/" + socket.filename().string();
            if (path.size() >= sizeof(address_.sun_path)) {
                return std::unexpected("The single-instance socket name is too long: " +
                                       socket.filename().string());
            }
        }
        address_.sun_family = AF_UNIX;
        // The terminating NUL is copied too; the length checks above leave room for it.
        std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
        return true;
    }

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t size() const { return sizeof(address_); }

private:
    sockaddr_un address_{};
    int folder_ = -1;
};

// Like mkdir -p, each folder it makes with mode 0700. False with errno set
// when one cannot be made.
bool make_private_folders(const fs::path& dir) {
    // An entry that already exists counts as success whatever it is; the callers examine the
    // folder afterwards.
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return true;
    // Only a missing parent is worth recursing for; at the root, parent_path equals the path and
    // the recursion stops.
    if (errno != ENOENT || dir.parent_path() == dir) return false;
    if (!make_private_folders(dir.parent_path())) return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a reader that has gone away into an error return instead of a SIGPIPE
        // that would end this process.
        ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        // A send that writes zero bytes is treated as failure, so the loop cannot spin.
        if (written <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::optional<fs::path> runtime_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute value is accepted; an empty or relative XDG_RUNTIME_DIR counts as unset.
    if (runtime != nullptr && runtime[0] == '/') return fs::path(runtime);
    return std::nullopt;
}

Status check_private_folder(const fs::path& dir) {
    // Looked at through a descriptor of the folder itself, opened without
    // following a link.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved before lstat can overwrite it.
        const int error = errno;
        struct stat info {};
        // O_NOFOLLOW makes the open fail on a symbolic link; lstat tells that case apart to give a
        // clearer reason.
        if (::lstat(dir.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return std::unexpected(std::string("a link"));
        if (error == ENOTDIR) return std::unexpected(std::string("not a folder"));
        return std::unexpected(std::string("cannot be opened, ") + std::strerror(error));
    }
    struct stat info {};
    const bool examined = ::fstat(fd, &info) == 0;
    const int error = errno;
    ::close(fd);
    if (!examined)
        return std::unexpected(std::string("cannot be examined, ") + std::strerror(error));
    if (info.st_uid != ::getuid()) return std::unexpected(std::string("a folder of another user"));
    // Any group or other permission bit refuses the folder: mode 0755 gives 0755 & 0077 = 0055 and
    // is reported as "mode 0755", while 0700 passes.
    if ((info.st_mode & 0077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return std::unexpected("open to other users, mode " + std::string(mode));
    }
    return {};
}

Result<SocketPlace> single_instance_socket_place(std::string_view identifier) {
    const std::string name = std::string(identifier) + ".sock";
    SocketPlace place;
    if (auto runtime = runtime_dir()) {
        // A runtime folder that is not there yet is made, as the process's
        // libraries make it soon after when they keep files there: every
        // launch must find the socket in the same place.
        make_private_folders(*runtime);
        // The result of make_private_folders is not checked; check_private_folder decides whether
        // the runtime folder is usable.
        auto checked = check_private_folder(*runtime);
        if (checked) {
            place.socket = *runtime / name;
            return place;
        }
        // fallback records why the runtime folder was passed over before the socket goes under the
        // cache home.
        place.fallback = "Unsafe runtime folder (XDG_RUNTIME_DIR is " + runtime->string() + ": " +
                         checked.error() + ")";
    } else {
        place.fallback = "No runtime folder (XDG_RUNTIME_DIR is not set)";
    }

    const auto cache = platform::cache_home();
    if (!cache) {
        return std::unexpected(std::string(
            "Cannot find a folder for the single-instance socket: there is no runtime folder "
            "and no home folder"));
    }
    const fs::path dir = *cache / identifier;
    if (!make_private_folders(dir))
        return std::unexpected(errno_text("Cannot create " + dir.string()));
    // Looked at through a descriptor of the folder itself, so that what is
    // checked is what is changed.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    // The folder must be a real folder owned by this user; group or other bits are tolerated only
    // if fchmod can clear them to 0700.
    const bool own = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
                     info.st_uid == ::getuid() &&
                     ((info.st_mode & 0077) == 0 || ::fchmod(fd, 0700) == 0);
    if (fd >= 0) ::close(fd);
    if (!own) {
        return std::unexpected("The folder " + dir.string() +
                               " is not a private folder of this user");
    }
    place.socket = dir / name;
    return place;
}

Result<fs::path> single_instance_socket_path(std::string_view identifier) {
    auto place = single_instance_socket_place(identifier);
    if (!place) return std::unexpected(place.error());
    return place->socket;
}

fs::path single_instance_lock_path(const fs::path& socket) {
    fs::path lock = socket;
    // replace_extension swaps the last extension, so "app.sock" becomes "app.lock" in the same
    // folder.
    return lock.replace_extension(".lock");
}

Result<int> open_single_instance_lock(const fs::path& lock) {
    // O_NOFOLLOW refuses a symbolic link at the lock's name, and the fstat check below refuses
    // anything that is not a regular file of this user.
    const int fd = ::open(lock.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return std::unexpected(errno_text("Cannot open " + lock.string()));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        ::close(fd);
        return std::unexpected("The lock " + lock.string() + " is not a file of this user");
    }
    return fd;
}

void stop_listening(int listener, const fs::path& socket, FileIdentity bound) {
    if (listener >= 0) ::close(listener);
    struct stat info {};
    // The socket file is removed only if it is still the one this instance bound (same device and
    // inode), so a socket bound later at the same path is left alone.
    if (::lstat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
        FileIdentity{info.st_dev, info.st_ino} == bound) {
        ::unlink(socket.c_str());
    }
}

std::string encode_launch(const LaunchRequest& launch) {
    Json message = Json::object();
    message["args"] = launch.args;
    message["cwd"] = launch.cwd;
    // Invalid UTF-8 in an argument or the folder is replaced rather than making dump throw; -1
    // gives compact output on one line.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<LaunchRequest> decode_launch(std::string_view message) {
    // Parsing without exceptions marks bad input as discarded instead of throwing.
    Json parsed = Json::parse(message, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::unexpected(std::string("The launch message is not a JSON object"));
    }
    LaunchRequest launch;
    auto args = parsed.find("args");
    if (args != parsed.end()) {
        if (!args->is_array())
            return std::unexpected(std::string("The launch arguments are not a list"));
        for (const auto& arg : *args) {
            if (!arg.is_string()) {
                return std::unexpected(std::string("A launch argument is not text"));
            }
            launch.args.push_back(arg.get<std::string>());
        }
    }
    auto cwd = parsed.find("cwd");
    // A missing args gives an empty list; a missing cwd, or one that is not text, leaves cwd at
    // its default.
    if (cwd != parsed.end() && cwd->is_string()) launch.cwd = cwd->get<std::string>();
    return launch;
}

// True when the launch was sent, false when no instance runs (no folder, no socket file, or nobody
// accepting), an error otherwise.
Result<bool> hand_over_launch(const fs::path& socket, const LaunchRequest& launch) {
    SocketAddress address;
    auto set = address.set(socket);
    if (!set) return std::unexpected(set.error());
    // No folder, no socket: no instance runs.
    if (!*set && errno == ENOENT) return false;
    if (!*set) return std::unexpected(errno_text("Cannot open " + socket.parent_path().string()));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno_text("Cannot create a socket"));
    if (::connect(fd, address.get(), address.size()) != 0) {
        const int error = errno;
        ::close(fd);
        // Nobody listens: no instance runs (a leftover file is stale).
        if (error == ENOENT || error == ECONNREFUSED) return false;
        // errno is restored after close, so the error text names the connect failure.
        errno = error;
        return std::unexpected(errno_text("Cannot reach the running instance"));
    }
    // After the message, shutdown ends the write side, so the listener's read sees end of file and
    // knows the message is complete.
    const bool sent = write_all(fd, encode_launch(launch));
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    if (!sent)
        return std::unexpected(std::string("Cannot send the launch to the running instance"));
    return true;
}

Result<int> listen_for_launches(const fs::path& socket) {
    SocketAddress address;
    auto set = address.set(socket);
    if (!set) return std::unexpected(set.error());
    if (!*set) return std::unexpected(errno_text("Cannot open " + socket.parent_path().string()));
    // The listener is non-blocking, so accept_launch_connection returns -1 instead of waiting when
    // nothing is pending.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(errno_text("Cannot create a socket"));
    // At most two binds: the second comes only after a stale socket file has been removed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::bind(fd, address.get(), address.size()) == 0) {
            if (::listen(fd, 16) != 0) {
                const std::string error = errno_text("Cannot listen on " + socket.string());
                ::close(fd);
                return std::unexpected(error);
            }
            return fd;
        }
        // Any error but EADDRINUSE, or EADDRINUSE again after the cleanup, ends the tries with
        // errno from that bind.
        if (errno != EADDRINUSE || attempt > 0) break;
        // A socket file is there. If an instance answers on it, it is taken;
        // otherwise it is a leftover of an instance that ended.
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool alive = probe >= 0 && ::connect(probe, address.get(), address.size()) == 0;
        if (probe >= 0) ::close(probe);
        if (alive) {
            ::close(fd);
            return std::unexpected("Another instance is listening on " + socket.string());
        }
        ::unlink(socket.c_str());
    }
    const std::string error = errno_text("Cannot bind " + socket.string());
    ::close(fd);
    return std::unexpected(error);
}

SingleInstance claim_single_instance(std::string_view identifier, const LaunchRequest& launch,
                                     const ClaimOptions& options) {
    SingleInstance claimed;
    auto place = single_instance_socket_place(identifier);
    if (!place) {
        claimed.reason = place.error();
        return claimed;
    }
    claimed.socket = place->socket;
    claimed.fallback = place->fallback;
    const fs::path& socket = claimed.socket;
    auto lock = open_single_instance_lock(single_instance_lock_path(socket));
    if (!lock) {
        claimed.reason = lock.error();
        return claimed;
    }
    const auto note = [&](const std::string& text) {
        if (options.note) options.note(text);
    };
    // The wait is shown in whole seconds, truncated: a closing_wait of 1500 ms reads as "1".
    const auto seconds = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(options.closing_wait).count());
    const auto deadline = std::chrono::steady_clock::now() + options.closing_wait;
    bool locked = false;
    bool waiting = false;
    bool gave_up = false;
    int refused = 0;
    // Each round first tries to hand over, because another launch may have started listening since
    // the last round; only when nobody answers does it lock or listen.
    for (;;) {
        auto handed = hand_over_launch(socket, launch);
        // The lock descriptor is closed on every return except when this launch becomes the
        // listener.
        if (!handed || *handed) {
            ::close(*lock);
            if (!handed) {
                claimed.reason = handed.error();
            } else {
                claimed.outcome = SingleInstance::Outcome::handed_over;
            }
            return claimed;
        }
        // Nobody listens. An instance that holds the lock is closing: this
        // launch waits until it has ended (and written its stores), and
        // meanwhile hands over to any launch that became the listener first.
        if (!locked && !gave_up) {
            // A non-blocking flock that succeeds means no other instance holds the lock; the lock
            // lasts as long as this descriptor stays open.
            if (::flock(*lock, LOCK_EX | LOCK_NB) == 0) {
                locked = true;
            } else if (errno != EWOULDBLOCK && errno != EINTR) {
                claimed.reason =
                    errno_text("Cannot lock " + single_instance_lock_path(socket).string());
                ::close(*lock);
                return claimed;
            } else if (std::chrono::steady_clock::now() >= deadline) {
                gave_up = true;
                note("The closing instance has not ended within " + seconds +
                     " s: starting without waiting for it");
            } else {
                if (!waiting) {
                    waiting = true;
                    note("Waiting for the closing instance to end (at most " + seconds +
                         " s) before starting");
                }
                // Polls every 50 ms, so a 10 s closing_wait allows about 200 rounds.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
        }
        auto listener = listen_for_launches(socket);
        if (listener) {
            claimed.outcome = SingleInstance::Outcome::listening;
            claimed.listener = *listener;
            claimed.lock = *lock;
            struct stat info {};
            // bound records the socket's device and inode for stop_listening; if lstat fails it
            // keeps its default.
            if (::lstat(socket.c_str(), &info) == 0) claimed.bound = {info.st_dev, info.st_ino};
            return claimed;
        }
        claimed.reason = listener.error();
        // Twice: a second start racing this one may take the socket between
        // our look and our bind; then it is the running instance.
        if (++refused == 2) {
            ::close(*lock);
            return claimed;
        }
    }
}

int accept_launch_connection(int listener) {
    // Returns -1 both when no connection is pending and on any other accept failure.
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return -1;
    ucred peer{};
    socklen_t size = sizeof(peer);
    // SO_PEERCRED gives the connecting process's user; a peer of another user is dropped.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Meant to be called again as data arrives: false means the peer has not finished and buffer keeps
// what has come so far, true means end of file and buffer holds the whole message.
Result<bool> read_launch_message(int connection, std::string& buffer) {
    char chunk[4096];
    for (;;) {
        ssize_t got = ::read(connection, chunk, sizeof chunk);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
            return std::unexpected(errno_text("Cannot read the launch message"));
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
        // The cap is checked after each 4096-byte chunk, so buffer can pass kMaxMessage by up to
        // one chunk before the error.
        if (buffer.size() > kMaxMessage) {
            return std::unexpected(std::string("The launch message is too long"));
        }
    }
}

}  // namespace ostrel::shell
