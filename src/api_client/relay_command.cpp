/*
 * Answers the relay commands. answer_relay_command reads the arguments, takes the target from
 * relay_target and passes the request to api_request or admin_request, with a done callback that
 * resolves or rejects the command's responder. The target is the built-in base URL with the shared
 * http_client(). set_relay_server_base can change that base, and a ScopedRelayTarget replaces both
 * the base and the client. Both overrides live in globals guarded by target_mutex.
 */
#include "api_client/relay_command.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "api_client/relay.hpp"
#include "build_settings.hpp"
#include "main/command_answer.hpp"
#include "main/command_args.hpp"

namespace ostrel {
namespace {

struct RelayTarget {
    std::string base_url;
    // Not owned: it points either at the shared client or at the client given to a
    // ScopedRelayTarget, which must stay alive while requests use it.
    HttpClient* client = nullptr;
};

std::mutex target_mutex;
std::optional<RelayTarget> target_override;  // guarded by target_mutex
std::optional<std::string> base_override;    // guarded by target_mutex

// The built-in server (or the one set at start-up) and the shared client
// (built here on first use), unless a test has pointed the commands elsewhere.
RelayTarget relay_target() {
    std::string base_url = build_settings::server_base_url;
    {
        std::lock_guard lock(target_mutex);
        // A scoped target replaces everything, client included, so base_override is ignored while
        // one is set.
        if (target_override) return *target_override;
        if (base_override) base_url = *base_override;
    }
    // http_client() is called after the lock is released, so target_mutex is never held while the
    // shared client is built.
    HttpClient& client = http_client();
    return {std::move(base_url), &client};
}

}  // namespace

void set_relay_server_base(std::string base_url) {
    std::lock_guard lock(target_mutex);
    base_override = std::move(base_url);
}

ScopedRelayTarget::ScopedRelayTarget(std::string base_url, HttpClient& client) {
    std::lock_guard lock(target_mutex);
    target_override = RelayTarget{std::move(base_url), &client};
}

ScopedRelayTarget::~ScopedRelayTarget() {
    std::lock_guard lock(target_mutex);
    // After this the commands fall back to base_override, if one was set, or to the built-in base.
    target_override.reset();
}

void answer_relay_command(CommandRequest& request) {
    // Any name other than "admin_request" is relayed as an api_request.
    const bool admin = request.name == "admin_request";
    CommandArgReader args(request.name, request.args);
    // When take yields nothing the argument could not be read, and the function returns without
    // relaying anything.
    auto method = take(request, args.text("method"));
    if (!method) return;
    auto path = take(request, args.text("path"));
    if (!path) return;
    auto body = take(request, args.optional_text("body"));
    if (!body) return;
    // Doubly optional: the outer level tells whether the argument was read, and the inner level
    // whether a token was given.
    std::optional<std::optional<std::string>> token;
    std::optional<std::string> admin_secret;
    if (admin) {
        admin_secret = take(request, args.text("adminSecret"));
        if (!admin_secret) return;
    } else {
        token = take(request, args.optional_text("token"));
        if (!token) return;
    }

    const RelayTarget target = relay_target();
    // The answer comes later, on a worker; this task ends here.
    RelayDone done = [responder = std::move(request.responder)](Result<ApiResponse> response) {
        if (response) {
            responder.resolve(std::move(*response).to_json());
        } else {
            responder.reject(response.error());
        }
    };
    if (admin) {
        admin_request(*target.client, target.base_url, *method, *path, *body, *admin_secret,
                      std::move(done));
    } else {
        api_request(*target.client, target.base_url, *method, *path, *body, *token,
                    std::move(done));
    }
}

}  // namespace ostrel
