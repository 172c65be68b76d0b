#pragma once
// The HTTP client of the relay: libcurl easy handles kept in a pool, so
// connections (and the DNS cache and TLS sessions, which all handles share)
// are reused by later requests on any thread. Safe for concurrent use; no lock
// is held while a request runs.

#include <atomic>
#include <chrono>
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

class HttpClient {
public:
    static Result<std::unique_ptr<HttpClient>> create(HttpClientSettings settings = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and waits for the whole answer. Any HTTP status is an answer.
    std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request);

    const HttpClientSettings& settings() const { return settings_; }

private:
    struct Shared;
    HttpClient(HttpClientSettings settings, std::unique_ptr<Shared> shared);
    void* acquire_handle();
    void release_handle(void* handle);

    HttpClientSettings settings_;
    std::unique_ptr<Shared> shared_;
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
// timeout), built on first use. Never destroyed.
HttpClient& http_client();

}  // namespace ostrel
