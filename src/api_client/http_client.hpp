#pragma once
// The HTTP client of the relay: one libcurl multi handle driven by a thread of
// the client's own, so any number of requests run at once without holding a
// thread each. Connections (HTTP/2 multiplexed where the server offers it),
// the DNS cache and TLS sessions are shared by all requests. Answers are
// handed to the task runtime's workers. Safe for concurrent use; no lock is
// held while a request runs.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/app_handle.hpp"

namespace ostrel {

struct HttpClientSettings {
    std::string user_agent = "Ostrel/1.0";
    // From the start of connecting until the whole body has been read.
    std::chrono::milliseconds total_timeout{60'000};
    // For setting up a connection (TCP and the TLS handshake). A request
    // that cannot connect in this time fails; no other request waits for it.
    std::chrono::milliseconds connect_timeout{10'000};
    // The largest answer body accepted; a larger one fails as soon as its
    // announced length, or the bytes received, exceed it.
    std::size_t max_body_bytes = 16 * 1024 * 1024;
    // When set, the certificate authorities (a PEM file) trusted in place of
    // the system's: tests trust their own throw-away certificate this way.
    // Certificates are verified either way.
    std::string ca_file;
};

struct HttpRequest {
    std::string method;
    std::string url;
    // Sent in this order, after the client's own Host, User-Agent and Accept.
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent byte for byte when present; without it the request has no body.
    std::optional<std::string> body;
};

struct HttpResponse {
    long status = 0;
    std::string body;  // the raw bytes
};

struct HttpFailure {
    enum class Stage {
        Send,  // nothing or no complete answer head arrived
        Read,  // the head arrived, the body could not be read completely
    };
    Stage stage = Stage::Send;
    std::string description;
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;
using HttpDone = std::function<void(HttpResult)>;

// The description of a failure when the connection closed before a complete
// answer head had arrived.
inline constexpr const char* kHeadIncomplete =
    "the connection closed before the answer's head was complete";
// The description of a failure when a connection was lost before any answer
// and the request, not being a safe method, was not sent again.
inline constexpr const char* kNotResent =
    "the connection closed before any answer arrived, and the request was not sent again";
// The description of a failure when a safe request's connection was lost
// before any answer, and so was the one it was sent again on.
inline constexpr const char* kClosedAfterResend =
    "the connection closed before any answer arrived, also when the request was sent again";

class HttpClient {
public:
    static Result<std::unique_ptr<HttpClient>> create(HttpClientSettings settings = {});
    // Stops the client's thread; requests still running fail.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts the request and returns at once. done is called exactly once
    // with the whole answer (any HTTP status is an answer) or the failure: on
    // a worker of the task runtime, so that the client's thread only moves
    // bytes; on the caller's thread when the request is refused before
    // anything is sent; during the destructor for requests still running.
    // A safe method (GET, HEAD, OPTIONS, TRACE) is sent a second time, once,
    // when a reused connection turns out to be closed; any other request
    // fails instead.
    void start(HttpRequest request, HttpDone done);

    // Starts the request and waits for its answer. Never call it from a done
    // function: that would hold a worker that answers may need.
    HttpResult send(HttpRequest request);

    const HttpClientSettings& settings() const;

private:
    struct Engine;
    explicit HttpClient(std::unique_ptr<Engine> engine);

    std::unique_ptr<Engine> engine_;
};

// Builds a client on the first get() and hands out that one afterwards.
// Callers arriving during the build wait for it. When the build fails, get()
// panics with "Failed to create HTTP client: {error}" and the next call
// builds again.
class LazyHttpClient {
public:
    using Builder = std::function<Result<std::unique_ptr<HttpClient>>()>;
    explicit LazyHttpClient(Builder builder) : builder_(std::move(builder)) {}

    HttpClient& get();

private:
    Builder builder_;
    std::mutex build_mutex_;
    std::unique_ptr<HttpClient> owned_;  // written once, under build_mutex_
    std::atomic<HttpClient*> client_{nullptr};
};

// The one process-wide relay client (user agent "Ostrel/1.0", 60 s total
// timeout, 10 s to set up a connection, answers of at most 16 MiB), built on
// first use. Never destroyed.
HttpClient& http_client();

}  // namespace ostrel
