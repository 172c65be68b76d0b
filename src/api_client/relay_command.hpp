#pragma once
// The api_request and admin_request command bodies. They run as tasks on the
// worker threads, which only prepare and sign the request: the HTTP client's
// own thread sends it, and a worker answers through the request's responder
// once the answer is in.

#include <string>

#include "api_client/http_client.hpp"
#include "main/command_request.hpp"

namespace ostrel {

// Reads the arguments (method, path, body, then token or adminSecret), relays
// the request to the AI server through http_client() and answers the
// ApiResponse as a JSON object, or rejects with the error text. Returns
// without waiting for the server.
void answer_relay_command(CommandRequest& request);

// Replaces the built-in server base of the relay commands for the rest of the
// run; a ScopedRelayTarget still takes precedence.
void set_relay_server_base(std::string base_url);

// While one lives, the relay commands send to base_url through client instead
// of the built-in server and the shared client (tests point them at a loopback
// server this way).
class ScopedRelayTarget {
public:
    ScopedRelayTarget(std::string base_url, HttpClient& client);
    ~ScopedRelayTarget();
    ScopedRelayTarget(const ScopedRelayTarget&) = delete;
    ScopedRelayTarget& operator=(const ScopedRelayTarget&) = delete;
};

}  // namespace ostrel
