#include "support/tls_test_front.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "support/patience.hpp"

namespace ostrel::testing {
namespace {

// These deleters let unique_ptr release each OpenSSL object with its own free function.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Setup failures throw, so a front that cannot be built ends the test with this message.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("TLS test front: " + what);
}

// The certificate is both issuer and subject, as it is self-signed. X509_add_ext stores a copy, so
// the local extension is freed.
void add_extension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) fail(std::string("could not make the extension ") + value);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// A self-signed certificate for the address 127.0.0.1, valid for a day.
std::unique_ptr<X509, X509Free> make_certificate(EVP_PKEY* key) {
    std::unique_ptr<X509, X509Free> cert(X509_new());
    if (!cert) fail("could not make a certificate");
    // Version value 2 means X.509 v3, which is required for the extensions added below.
    X509_set_version(cert.get(), 2);
    // A process-wide counter gives each certificate a distinct serial number.
    static std::atomic<long> serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Validity starts an hour back, so a small clock difference does not make the certificate not
    // yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), NID_subject_key_identifier, "hash");
    add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
    if (X509_sign(cert.get(), key, EVP_sha256()) == 0) fail("could not sign the certificate");
    return cert;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE. The loop
        // goes on after partial sends and retries on EINTR.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool ssl_write_all(SSL* ssl, std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t written = 0;
        // Any failure, such as the client closing, returns false and ends the relay.
        if (SSL_write_ex(ssl, bytes.data(), bytes.size(), &written) != 1) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// Returns the connected descriptor, or -1. TCP_NODELAY keeps small relayed writes from being held
// back.
int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return fd;
}

}  // namespace

// Keeps the OpenSSL context type out of the header.
struct TlsTestFront::Tls {
    std::unique_ptr<SSL_CTX, CtxFree> context;
};

TlsTestFront::TlsTestFront(std::uint16_t backend_port)
    : tls_(std::make_unique<Tls>()), backend_port_(backend_port) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
    if (!key) fail("could not make a key");
    auto cert = make_certificate(key.get());

    // The name combines the PID with a process-wide counter, so fronts in one process or in
    // parallel test processes do not share a folder.
    static std::atomic<int> counter = 0;
    directory_ =
        std::filesystem::temp_directory_path() /
        ("ostrel-tls-front-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(directory_);
    certificate_file_ = directory_ / "certificate.pem";
    FILE* out = std::fopen(certificate_file_.c_str(), "w");
    if (out == nullptr) fail("could not write " + certificate_file_.string());
    const int written = PEM_write_X509(out, cert.get());
    // The file is closed before the write result is checked, so it is closed on both paths.
    std::fclose(out);
    if (written != 1) fail("could not write " + certificate_file_.string());

    tls_->context.reset(SSL_CTX_new(TLS_server_method()));
    if (!tls_->context || SSL_CTX_use_certificate(tls_->context.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(tls_->context.get(), key.get()) != 1) {
        fail("could not set up the TLS context");
    }
    // A read that finds only a TLS message of no application data returns
    // instead of waiting for more, so the pass-through loop stays responsive.
    SSL_CTX_clear_mode(tls_->context.get(), SSL_MODE_AUTO_RETRY);

    // A nonblocking listener keeps accept4 from blocking when a polled connection has gone away.
    // The zeroed sin_port lets the kernel choose a port, which getsockname reads back.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) fail("socket failed");
    int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, SOMAXCONN) != 0) {
        ::close(listen_fd_);
        fail("bind/listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The acceptor starts last, once the port and context are ready.
    acceptor_ = std::thread([this] { accept_loop(); });
}

TlsTestFront::~TlsTestFront() {
    // Threads are stopped before the certificate folder is removed.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string TlsTestFront::base_url() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

void TlsTestFront::silence_next(std::size_t count) {
    std::lock_guard lock(mutex_);
    // This replaces the count rather than adding to it. Each connection accepted while it is above
    // zero uses one.
    to_silence_ = count;
}

void TlsTestFront::close_silent() {
    std::lock_guard lock(mutex_);
    // shutdown, not close: the silent worker sees end of stream, removes the descriptor from the
    // list and closes it itself.
    for (int fd : silent_fds_) ::shutdown(fd, SHUT_RDWR);
}

std::size_t TlsTestFront::connection_count() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::size_t TlsTestFront::silent_count() const {
    std::lock_guard lock(mutex_);
    return silent_fds_.size();
}

bool TlsTestFront::wait_for_connections(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts every accepted connection, silent ones included.
    return changed_.wait_for(lock, patient(timeout), [&] { return connections_ >= count; });
}

bool TlsTestFront::wait_for_silent(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patient(timeout), [&] { return silent_fds_.size() >= count; });
}

bool TlsTestFront::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void TlsTestFront::stop() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // A second call, such as from the destructor after an explicit stop, returns here.
        if (stopping_) return;
        stopping_ = true;
        // Shutting sockets down wakes workers blocked in recv or poll, so they can be joined.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        for (int fd : silent_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    {
        std::lock_guard lock(mutex_);
        // The list is taken once the acceptor has ended, so no worker is added afterwards. Joining
        // happens outside the lock because finishing workers take it.
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
}

void TlsTestFront::accept_loop() {
    for (;;) {
        pollfd waiting{listen_fd_, POLLIN, 0};
        // The 50 ms timeout bounds how long stop waits for the acceptor to notice stopping_.
        const int ready = ::poll(&waiting, 1, 50);
        // The lock covers the rest of the iteration, so no connection is accepted or registered
        // after stop sets the flag.
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (ready <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        ++connections_;
        // For example, after silence_next(2), three connections go silent, silent, pass-through,
        // and connection_count() returns 3.
        if (to_silence_ > 0) {
            --to_silence_;
            silent_fds_.push_back(fd);
            // The descriptor is listed before its worker starts, so stop's shutdown always reaches
            // it.
            workers_.emplace_back([this, fd] { hold_silent(fd); });
        } else {
            open_fds_.push_back(fd);
            workers_.emplace_back([this, fd] { pass_through(fd); });
        }
        changed_.notify_all();
    }
}

void TlsTestFront::hold_silent(int fd) {
    // Reads what the client sends (its first handshake message) and answers
    // nothing, until the client gives up or the test closes the connection.
    char buffer[4096];
    for (;;) {
        // recv returns 0 when the client closes or after a shutdown, and the loop retries on
        // EINTR.
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
    }
    {
        std::lock_guard lock(mutex_);
        // The descriptor leaves the list before close, so close_silent or stop never shut down a
        // reused descriptor number.
        std::erase(silent_fds_, fd);
    }
    ::close(fd);
    changed_.notify_all();
}

void TlsTestFront::pass_through(int fd) {
    // A write to a connection the client has closed fails instead of raising
    // SIGPIPE (the signal goes to the writing thread, where it stays blocked).
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

    // The backend is reached before the handshake. If it cannot be reached, the client connection
    // is closed without TLS.
    const int backend = connect_loopback(backend_port_);
    {
        std::lock_guard lock(mutex_);
        if (backend >= 0) {
            open_fds_.push_back(backend);
            // If stop already made its shutdown pass, this backend missed it, so it is shut down
            // here and the relay ends at once.
            if (stopping_) ::shutdown(backend, SHUT_RDWR);
        }
    }
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(tls_->context.get()));
    if (backend >= 0 && ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
        char buffer[16384];
        while (!stopping()) {
            pollfd sides[2] = {{fd, POLLIN, 0}, {backend, POLLIN, 0}};
            // Decrypted bytes already buffered by OpenSSL do not make the socket readable, so poll
            // is skipped and the read happens directly.
            const bool buffered = SSL_pending(ssl.get()) > 0;
            if (!buffered && ::poll(sides, 2, 50) < 0 && errno != EINTR) break;
            if (buffered || sides[0].revents != 0) {
                std::size_t got = 0;
                if (SSL_read_ex(ssl.get(), buffer, sizeof buffer, &got) != 1) {
                    const int error = SSL_get_error(ssl.get(), 0);
                    // With auto-retry cleared, a record with no application data reports
                    // WANT_READ, and the loop polls again.
                    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
                    break;
                }
                if (!send_all(backend, std::string_view(buffer, got))) break;
            }
            if (sides[1].revents != 0) {
                const ssize_t got = ::recv(backend, buffer, sizeof buffer, 0);
                if (got < 0 && errno == EINTR) continue;
                // A closed or failed backend ends the relay for the client too.
                if (got <= 0) break;
                if (!ssl_write_all(ssl.get(), std::string_view(buffer, got))) break;
            }
        }
        // Sends the TLS close notification to the client.
        SSL_shutdown(ssl.get());
    }
    // Clears errors left in this thread's OpenSSL error queue by a failed handshake or a shutdown
    // on a dead connection.
    ERR_clear_error();
    {
        std::lock_guard lock(mutex_);
        // Removed before close, for the same reason as the silent descriptors.
        std::erase(open_fds_, fd);
        if (backend >= 0) std::erase(open_fds_, backend);
    }
    if (backend >= 0) ::close(backend);
    ::close(fd);
    changed_.notify_all();
}

}  // namespace ostrel::testing
