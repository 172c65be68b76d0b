#pragma once
// A TLS front for an HttpTestServer, on the loopback interface, for tests and
// benchmarks. It makes a throw-away self-signed certificate for 127.0.0.1
// (written to a file that a client under test trusts as its only authority),
// completes the TLS handshake of each connection and passes the bytes through
// to the plain server behind it, one connection there for each one here.
// Chosen connections are left silent: accepted, but not one byte of the
// handshake is answered until the test closes them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {

class TlsTestFront {
public:
    // Listens on 127.0.0.1 at a free port in front of the server at
    // 127.0.0.1:backend_port. Throws std::runtime_error when it cannot.
    explicit TlsTestFront(std::uint16_t backend_port);
    ~TlsTestFront();
    TlsTestFront(const TlsTestFront&) = delete;
    TlsTestFront& operator=(const TlsTestFront&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port>", without a trailing slash.
    std::string base_url() const;
    // The certificate in PEM form: the one authority a client of this front trusts.
    const std::filesystem::path& certificate_file() const { return certificate_file_; }

    // The next count connections accepted are left silent.
    void silence_next(std::size_t count);
    // Closes the silent connections open now; their handshakes fail at once.
    void close_silent();

    // Connections accepted so far, silent ones included.
    std::size_t connection_count() const;
    // Silent connections open right now.
    std::size_t silent_count() const;
    // Waits until at least count connections have been accepted; false on timeout.
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;
    // Waits until at least count silent connections are open; false on timeout.
    bool wait_for_silent(std::size_t count, std::chrono::milliseconds timeout) const;

    // Stops accepting, cuts every connection and joins all threads. Called
    // by the destructor.
    void stop();

private:
    struct Tls;
    void accept_loop();
    void pass_through(int fd);
    void hold_silent(int fd);
    bool stopping() const;

    std::unique_ptr<Tls> tls_;
    std::filesystem::path directory_;
    std::filesystem::path certificate_file_;
    std::uint16_t backend_port_ = 0;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::size_t to_silence_ = 0;
    std::size_t connections_ = 0;
    std::vector<int> silent_fds_;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace ostrel::testing
