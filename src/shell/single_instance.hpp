#pragma once
// Finding the running instance of the program: a Unix socket named after the
// bundle identifier, in the user's runtime folder. A later launch connects,
// sends its command line and working folder, and ends; the running instance
// accepts only connections of its own user. Where no safe place for the
// socket can be had, the program runs without this hand-over: that is never
// a reason not to start.

#include <filesystem>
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

// $XDG_RUNTIME_DIR/<identifier>.sock. Without a runtime folder, the socket is
// in a folder of the user's cache folder, <cache>/<identifier>/<identifier>.sock
// ($XDG_CACHE_HOME, else ~/.cache): the same place for every launch of the
// user, and one that no other user can take first, as they could any name in
// /tmp. That folder is created with mode 0700, must be a folder of the user's
// own (not a link), and is made private again when it is not.
Result<std::filesystem::path> single_instance_socket_path(std::string_view identifier);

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
    // The socket, when its place was found.
    std::filesystem::path socket;
    int listener = -1;
    std::string reason;
};

// Hands the launch to a running instance, or else becomes the instance that
// later launches hand over to. Never fails: what keeps both from working
// makes this launch run alone.
SingleInstance claim_single_instance(std::string_view identifier, const LaunchRequest& launch);

// Accepts one pending connection on the listening socket; -1 when none is
// pending or the peer is another user (that connection is closed at once).
int accept_launch_connection(int listener);

// Reads what is available on a connection into buffer. True when the peer
// has finished (end of stream), false when more may come; an error when the
// read fails or the message grows beyond 1 MiB.
Result<bool> read_launch_message(int connection, std::string& buffer);

}  // namespace ostrel::shell
