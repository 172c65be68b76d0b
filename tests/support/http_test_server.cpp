/*
 * Serves HTTP/1.1 on a loopback port for tests, recording each request and answering from a queue
 * of scripted responses or from a handler. The constructor binds a kernel-chosen port and starts
 * an acceptor thread, which hands each connection to its own worker thread. serve reads heads and
 * bodies through a buffered Reader and records requests under mutex_. answer then writes the
 * response, possibly delayed, cut, reset or sent in pieces. changed_ is notified on each request,
 * each closed connection and on stop, which wakes the waits and pauses.
 */
#include "support/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/patience.hpp"

namespace ostrel::testing {
namespace {

// Compares ASCII letters without regard to case, so "content-length" matches "Content-Length".
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips only spaces and tabs, the whitespace allowed around header values.
std::string trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE; partial sends loop until every byte is gone.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Buffered reading from one connection.
class Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}

    // Bytes up to and including the delimiter; nothing when the peer closed first.
    std::optional<std::string> until(std::string_view delimiter) {
        for (;;) {
            // Bytes after the delimiter stay buffered for the next call, such as a body that
            // arrived together with the head.
            auto at = buffer_.find(delimiter);
            if (at != std::string::npos) {
                std::string out = buffer_.substr(0, at + delimiter.size());
                buffer_.erase(0, at + delimiter.size());
                return out;
            }
            if (!fill()) return std::nullopt;
        }
    }

    // Reads more as needed to return exactly count bytes; gives nothing if the peer closes before
    // that.
    std::optional<std::string> exactly(std::size_t count) {
        while (buffer_.size() < count) {
            if (!fill()) return std::nullopt;
        }
        std::string out = buffer_.substr(0, count);
        buffer_.erase(0, count);
        return out;
    }

private:
    // Makes one recv per call and retries only on EINTR; a closed peer (0) or an error gives
    // false.
    bool fill() {
        char chunk[16384];
        for (;;) {
            ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(got));
            return true;
        }
    }

    int fd_;
    std::string buffer_;
};

// Parses the head; false when it is not a request head.
bool parse_head(const std::string& head, RecordedRequest& request) {
    // The method, target and version are split at the first and last spaces, so a target
    // containing spaces stays whole: "GET /a b HTTP/1.1" gives the target "/a b".
    request.head = head;
    std::size_t line_end = head.find("\r\n");
    request.request_line = head.substr(0, line_end);
    auto first_space = request.request_line.find(' ');
    auto last_space = request.request_line.rfind(' ');
    // A request line with fewer than two spaces is rejected.
    if (first_space == std::string::npos || last_space == first_space) return false;
    request.method = request.request_line.substr(0, first_space);
    request.target = request.request_line.substr(first_space + 1, last_space - first_space - 1);
    request.version = request.request_line.substr(last_space + 1);
    std::size_t at = line_end + 2;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        // The empty line that ends the head, where end equals at, stops header parsing.
        if (end == std::string::npos || end == at) break;
        std::string_view line(head.data() + at, end - at);
        auto colon = line.find(':');
        // A header line without a colon makes the whole head invalid, and serve then closes the
        // connection.
        if (colon == std::string_view::npos) return false;
        request.headers.emplace_back(std::string(line.substr(0, colon)),
                                     trim(line.substr(colon + 1)));
        at = end + 2;
    }
    return true;
}

std::optional<std::string> read_chunked(Reader& reader) {
    std::string body;
    for (;;) {
        auto size_line = reader.until("\r\n");
        if (!size_line) return std::nullopt;
        // The size line is hexadecimal, so "1a\r\n" gives 26; stoul stops at the first character
        // that is not a hex digit.
        std::size_t size = std::stoul(*size_line, nullptr, 16);
        if (size == 0) {
            // Trailers end with an empty line.
            for (;;) {
                auto trailer = reader.until("\r\n");
                if (!trailer) return std::nullopt;
                if (*trailer == "\r\n") return body;
            }
        }
        // Each chunk's data is followed by CRLF, which is read along and dropped: a size of 26
        // reads 28 bytes and keeps 26.
        auto data = reader.exactly(size + 2);
        if (!data) return std::nullopt;
        body.append(*data, 0, size);
    }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Returns only the first header with a matching name; header_count reveals any duplicates.
        if (same_name(key, name)) return value;
    }
    return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(),
                      [&](const auto& entry) { return same_name(entry.first, name); }));
}

std::vector<std::string> RecordedRequest::header_names() const {
    std::vector<std::string> names;
    for (const auto& entry : headers) names.push_back(entry.first);
    return names;
}

ScriptedResponse ScriptedResponse::text(int status, std::string body, std::string content_type) {
    ScriptedResponse response;
    response.status = status;
    response.reason = status >= 200 && status < 300 ? "OK" : "Status";
    response.headers = {{"Content-Type", std::move(content_type)}};
    response.body = std::move(body);
    return response;
}

HttpTestServer::HttpTestServer() : HttpTestServer(RequestHandler{}) {}

HttpTestServer::HttpTestServer(RequestHandler handler) : handler_(std::move(handler)) {
    // The listening socket is nonblocking so that accept4 cannot stall the acceptor thread, which
    // must keep checking stopping_.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) throw std::runtime_error("test server: socket failed");
    int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    address.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, SOMAXCONN) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("test server: bind/listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread starts after every field is set, because it uses listen_fd_ at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
    stop();
}

std::string HttpTestServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void HttpTestServer::set_handler(RequestHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void HttpTestServer::enqueue(ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(response));
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t HttpTestServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::size_t HttpTestServer::connection_count() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::size_t HttpTestServer::open_connection_count() const {
    std::lock_guard lock(mutex_);
    return open_fds_.size();
}

bool HttpTestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // This wait is scaled by patient, unlike wait_for_open_connections_at_most, which uses its
    // timeout as given.
    return changed_.wait_for(lock, patient(timeout), [&] { return requests_.size() >= count; });
}

bool HttpTestServer::wait_for_open_connections_at_most(std::size_t count,
                                                       std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return open_fds_.size() <= count; });
}

void HttpTestServer::stop() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // A second stop, such as the destructor's after an explicit call, returns at once.
        if (stopping_) return;
        stopping_ = true;
        // Shutting down the open sockets wakes workers blocked in recv, including those holding a
        // NeverAnswer connection, so they can be joined.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    // The acceptor is joined before workers_ is swapped out, so no worker can be added after the
    // swap.
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
}

void HttpTestServer::accept_loop() {
    for (;;) {
        pollfd waiting{listen_fd_, POLLIN, 0};
        // The 50 ms poll lets the loop see stopping_ soon after stop. The mutex is held while
        // accepting, so stop cannot run between the check and the new worker being added.
        int ready = ::poll(&waiting, 1, 50);
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (ready <= 0) continue;
        // The accepted socket is blocking because no SOCK_NONBLOCK flag is given, so workers block
        // in recv and send.
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::size_t number = ++connections_;
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd, number] { serve(fd, number); });
    }
}

void HttpTestServer::serve(int fd, std::size_t connection) {
    Reader reader(fd);
    for (;;) {
        auto head = reader.until("\r\n\r\n");
        if (!head) break;
        RecordedRequest request;
        request.connection = connection;
        if (!parse_head(*head, request)) break;
        // An "Expect: 100-continue" gets the interim 100 before the body is read, so clients that
        // wait for it go on to send the body.
        if (auto expect = request.header("Expect"); expect && same_name(*expect, "100-continue")) {
            send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        }
        // Chunked transfer encoding takes precedence when Content-Length is also present.
        if (auto encoding = request.header("Transfer-Encoding");
            encoding && same_name(*encoding, "chunked")) {
            auto body = read_chunked(reader);
            if (!body) break;
            request.body = std::move(*body);
        } else if (auto length = request.header("Content-Length")) {
            auto body = reader.exactly(std::stoul(*length));
            if (!body) break;
            request.body = std::move(*body);
        }
        // The response is picked before the request is recorded and waiters are woken, so a test
        // that waits for this request and then enqueues a response only affects later requests.
        ScriptedResponse response = next_response(request);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        changed_.notify_all();
        bool keep_open = false;
        if (!answer(fd, response, keep_open) || !keep_open) break;
    }
    {
        std::lock_guard lock(mutex_);
        // The descriptor leaves open_fds_ before it is closed, so stop never shuts down a number
        // the system may already have given to another descriptor.
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    }
    ::close(fd);
    changed_.notify_all();
}

// Queued responses are used first, one per request in arrival order. With an empty queue, the
// handler is copied under the lock and called outside it, so a slow handler does not block other
// connections or setters. With no handler, a default ScriptedResponse is returned.
ScriptedResponse HttpTestServer::next_response(const RecordedRequest& request) {
    RequestHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty()) {
            ScriptedResponse response = std::move(queue_.front());
            queue_.pop_front();
            return response;
        }
        handler = handler_;
    }
    if (handler) return handler(request);
    return ScriptedResponse{};
}

// Waits for the duration but wakes early when stop begins; returns true only if the full time
// passed.
bool HttpTestServer::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, duration, [this] { return stopping_; });
}

// Polls every 20 ms so that a stop ends the wait even if the release never becomes ready.
bool HttpTestServer::wait_released(const std::shared_future<void>& release) {
    while (release.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
    }
    return true;
}

bool HttpTestServer::answer(int fd, const ScriptedResponse& response, bool& keep_open) {
    keep_open = false;
    // The release is awaited before any delay starts, and a stop during either ends the connection
    // without an answer.
    if (response.release.valid() && !wait_released(response.release)) return false;
    if (response.delay.count() > 0 && !pause(response.delay)) return false;

    using Mode = ScriptedResponse::Mode;
    if (response.mode == Mode::CloseWithoutAnswer) return false;
    if (response.mode == Mode::ResetWithoutAnswer) {
        // Closing with a zero linger time sends a reset instead of an orderly end.
        linger abort{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        return false;
    }
    if (response.mode == Mode::NeverAnswer) {
        // Hold the connection until the peer leaves or the server stops.
        char byte;
        // Reads until the peer closes or until the shutdown in stop makes recv return 0.
        while (::recv(fd, &byte, 1, 0) > 0) {
        }
        return false;
    }
    // A raw response is sent byte for byte, with no head built and no Content-Length added.
    if (response.raw) {
        keep_open = response.keep_alive;
        return send_all(fd, *response.raw);
    }

    std::string head =
        "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    // Content-Length is added only when no length or transfer-encoding header is scripted and the
    // body is not meant to end with the close.
    bool has_length = false;
    for (const auto& [name, value] : response.headers) {
        if (same_name(name, "Content-Length") || same_name(name, "Transfer-Encoding")) {
            has_length = true;
        }
        head += name + ": " + value + "\r\n";
    }
    if (!has_length && !response.close_delimited) {
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    // A close-delimited body ends only when the connection closes, so it never keeps the
    // connection alive.
    const bool keep_alive = response.keep_alive && !response.close_delimited;
    if (!keep_alive) head += "Connection: close\r\n";
    head += "\r\n";

    std::string_view body = response.body;
    if (response.resume.valid()) {
        // For example, hold_after 10 with a 4-byte body sends the head and all 4 bytes, then waits
        // for resume and sends no more of the body.
        const std::size_t held = std::min(response.hold_after, body.size());
        if (!send_all(fd, head + std::string(body.substr(0, held)))) return false;
        if (!wait_released(response.resume)) return false;
        // The head is cleared so that the sends below write only the rest of the body.
        head.clear();
        body.remove_prefix(held);
    }
    if (response.mode == Mode::CutMidBody) {
        // Sends the head and the first cut_after bytes of the remaining body, then closes:
        // cut_after 5 with the body "hello world" sends just "hello". The send result does not
        // matter because the connection ends either way.
        send_all(fd, head + std::string(body.substr(0, std::min(response.cut_after, body.size()))));
        return false;
    }
    if (response.chunk_bytes == 0) {
        if (!send_all(fd, head + std::string(body))) return false;
    } else {
        if (!send_all(fd, head)) return false;
        while (!body.empty()) {
            // These are plain writes, not chunked encoding: a 10-byte body with chunk_bytes 4 goes
            // out as 4, 4 and 2 bytes, with chunk_delay between pieces but not after the last.
            std::size_t piece = std::min(response.chunk_bytes, body.size());
            if (!send_all(fd, body.substr(0, piece))) return false;
            body.remove_prefix(piece);
            if (!body.empty() && response.chunk_delay.count() > 0 && !pause(response.chunk_delay)) {
                return false;
            }
        }
    }
    // Only a complete answer can leave the connection open for the next request.
    keep_open = keep_alive;
    return true;
}

}  // namespace ostrel::testing
