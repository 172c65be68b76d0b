#pragma once
// Finding the running instance of the program: a Unix socket named after the
// bundle identifier, in the user's runtime folder. A later launch connects,
// sends its command line and working folder, and ends; the running instance
// accepts only connections of its own user. Where no safe place for the
// socket can be had, the program runs without this hand-over: that is never
// a reason not to start.
//
// The listening instance holds a lock file beside the socket until it ends.
// When its window begins to close it stops listening, so a later launch
// starts an instance of its own; that launch takes the lock first, so it
// reads the stores only after the closing instance has written them.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/app_handle.hpp"

namespace ostrel::shell {

struct LaunchRequest {
    std::vector<std::string> args;
    std::string cwd;
    bool operator==(const LaunchRequest&) const = default;
};

// The user's runtime folder: $XDG_RUNTIME_DIR when it is set and absolute.
std::optional<std::filesystem::path> runtime_dir();

// Whether dir is a private folder of this user: a folder, not a link, that the
// user owns and that gives group and others no access. The error says what
// it is instead, as the end of a sentence: "a link", "not a folder", "a folder
// of another user", "open to other users, mode 0777", "cannot be opened, No
// such file or directory".
Status check_private_folder(const std::filesystem::path& dir);

// Where the socket goes, and why it is not in the runtime folder.
struct SocketPlace {
    std::filesystem::path socket;
    // Empty when the socket is in the runtime folder; otherwise the start of
    // a log line that says why not: "No runtime folder (XDG_RUNTIME_DIR is
    // not set)" or "Unsafe runtime folder (XDG_RUNTIME_DIR is <path>: <what
    // it is>)".
    std::string fallback;
};

// $XDG_RUNTIME_DIR/<identifier>.sock when the runtime folder is a private
// folder of the user (one that is not there yet is made, mode 0700). Without one (none set, or one
// that other users can reach), the socket is in a folder of the user's cache folder,
// <cache>/<identifier>/<identifier>.sock ($XDG_CACHE_HOME, else ~/.cache): the
// same place for every launch of the user, and one that no other user can
// take first, as they could any name in /tmp. That folder is created with mode
// 0700, must be a folder of the user's own (not a link), and is made private
// again when it is not.
Result<SocketPlace> single_instance_socket_place(std::string_view identifier);
Result<std::filesystem::path> single_instance_socket_path(std::string_view identifier);

// The lock file beside a socket: <folder>/<socket's name without .sock>.lock.
std::filesystem::path single_instance_lock_path(const std::filesystem::path& socket);

// Opens (creating it with mode 0600) the lock file, never through a link; an
// error when what is there is not a regular file of this user.
Result<int> open_single_instance_lock(const std::filesystem::path& lock);

// The message a later launch sends: {"args": [...], "cwd": "..."}.
std::string encode_launch(const LaunchRequest& launch);
Result<LaunchRequest> decode_launch(std::string_view message);

// Sends the launch to a running instance. True when one took it; false when
// none runs (no socket, or a stale one from an instance that ended).
Result<bool> hand_over_launch(const std::filesystem::path& socket, const LaunchRequest& launch);

// The first instance's listening socket. Removes a stale socket file first.
// The descriptor is non-blocking and close-on-exec; an error when another
// instance is already listening there.
Result<int> listen_for_launches(const std::filesystem::path& socket);

// Which file a path named when it was looked at.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Closes the listening socket and removes the socket's name when the file
// there is still the one bound (a later instance may have bound it anew).
void stop_listening(int listener, const std::filesystem::path& socket, FileIdentity bound);

// What became of a launch's attempt to be the one instance.
struct SingleInstance {
    enum class Outcome {
        // A running instance took the launch: this process ends.
        handed_over,
        // This is the first instance: listener takes the later launches.
        listening,
        // No socket could be had (reason says why, in one sentence): this
        // process runs on its own, and later launches do too.
        alone,
    };
    Outcome outcome = Outcome::alone;
    // The socket, when its place was found, and why it is not in the runtime
    // folder (see SocketPlace).
    std::filesystem::path socket;
    std::string fallback;
    int listener = -1;
    // The file the listener bound.
    FileIdentity bound;
    // The lock file, held while listening (kept open until the process ends,
    // which releases it); -1 otherwise.
    int lock = -1;
    std::string reason;
};

struct ClaimOptions {
    // How long a launch waits for a closing instance (one that holds the
    // lock and no longer listens) to end; then it starts without the lock.
    std::chrono::milliseconds closing_wait{10000};
    // Told when the launch begins to wait and when it gives up waiting.
    std::function<void(const std::string&)> note;
};

// Hands the launch to a running instance, or else becomes the instance that
// later launches hand over to, once the lock is free. Never fails: what keeps
// both from working makes this launch run alone.
SingleInstance claim_single_instance(std::string_view identifier, const LaunchRequest& launch,
                                     const ClaimOptions& options = {});

// Accepts one pending connection on the listening socket; -1 when none is
// pending or the peer is another user (that connection is closed at once).
int accept_launch_connection(int listener);

// Reads what is available on a connection into buffer. True when the peer
// has finished (end of stream), false when more may come; an error when the
// read fails or the message grows beyond 1 MiB.
Result<bool> read_launch_message(int connection, std::string& buffer);

}  // namespace ostrel::shell
