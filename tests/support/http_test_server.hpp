#pragma once
// A small HTTP/1.1 server on the loopback interface for tests and benchmarks.
// It records every request exactly as received (request line, headers in
// order with their original spelling, body) and answers from a script: a
// queue of responses taken in order, then a handler function. A response can
// be delayed, held until the test releases it (before it or in the middle of
// its body), cut in the middle of its body, ended by closing or resetting the
// connection, never sent, or replaced by raw bytes.

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string request_line;  // without the line end
    std::string method;
    std::string target;  // as sent: path and query
    std::string version;
    HeaderList headers;          // in the order received, names as spelled
    std::string body;            // decoded when it came chunked
    std::string head;            // the raw bytes of the head, blank line included
    std::size_t connection = 0;  // 1-based number of the connection it came on

    // The value of the first header with this name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    // How many headers carry this name (case-insensitive).
    std::size_t header_count(std::string_view name) const;
    // The header names in the order received.
    std::vector<std::string> header_names() const;
};

struct ScriptedResponse {
    enum class Mode {
        Complete,            // head and whole body
        CutMidBody,          // head announcing the whole body, cut_after bytes of it, then close
        NeverAnswer,         // read the request, then keep the connection open without a byte
        CloseWithoutAnswer,  // read the request, then close the connection
        ResetWithoutAnswer,  // read the request, then reset the connection
    };

    int status = 200;
    std::string reason = "OK";
    HeaderList headers;  // Content-Length is added unless given (or Transfer-Encoding is)
    std::string body;
    Mode mode = Mode::Complete;
    std::size_t cut_after = 0;                 // CutMidBody: body bytes sent before the cut
    std::chrono::milliseconds delay{0};        // wait before the first byte of the answer
    std::shared_future<void> release;          // when valid: wait for it before answering
    std::size_t chunk_bytes = 0;               // > 0: send the body in pieces of this size ...
    std::chrono::milliseconds chunk_delay{0};  // ... with this pause between them
    std::shared_future<void> resume;           // when valid: after hold_after bytes of the ...
    std::size_t hold_after = 0;                // ... body, wait for it before the rest
    bool keep_alive = true;                    // false: "Connection: close" and close afterwards
    bool close_delimited = false;    // no Content-Length: the body ends where the connection closes
    std::optional<std::string> raw;  // when set: these bytes instead of head and body

    static ScriptedResponse text(int status, std::string body,
                                 std::string content_type = "text/plain");
};

using RequestHandler = std::function<ScriptedResponse(const RecordedRequest&)>;

class HttpTestServer {
public:
    // Listens on 127.0.0.1 at a free port. Without a handler every request
    // that finds the queue empty is answered 200 with an empty body.
    HttpTestServer();
    explicit HttpTestServer(RequestHandler handler);
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>", without a trailing slash.
    std::string base_url() const;

    void set_handler(RequestHandler handler);
    // Answers the next request that arrives (before the handler is asked).
    void enqueue(ScriptedResponse response);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Connections accepted so far.
    std::size_t connection_count() const;
    // Connections open right now (the server keeps each until the peer
    // closes it or a response ends it).
    std::size_t open_connection_count() const;
    // Waits until at least count requests have been recorded; false on timeout.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until at most count connections are open; false on timeout.
    bool wait_for_open_connections_at_most(std::size_t count,
                                           std::chrono::milliseconds timeout) const;

    // Stops accepting, cuts every open connection and joins all threads.
    // Called by the destructor.
    void stop();

private:
    void accept_loop();
    void serve(int fd, std::size_t connection);
    ScriptedResponse next_response(const RecordedRequest& request);
    // Sleeps up to duration; false when the server is stopping.
    bool pause(std::chrono::milliseconds duration);
    bool wait_released(const std::shared_future<void>& release);
    bool answer(int fd, const ScriptedResponse& response, bool& keep_open);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    RequestHandler handler_;
    std::deque<ScriptedResponse> queue_;
    std::vector<RecordedRequest> requests_;
    std::size_t connections_ = 0;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace ostrel::testing
