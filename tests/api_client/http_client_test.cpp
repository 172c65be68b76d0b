/*
 * Tests HttpClient against a local scripted HTTP server, a TLS front for it, and an openssl
 * s_server with a self-signed certificate. They cover the process-wide shared client, and
 * LazyHttpClient building once under concurrency and again after a failed build. They check
 * connection reuse and idle-connection trimming after a burst, and that a slow done callback given
 * to start blocks no other request. They also cover header-value validation and how timeouts, cut
 * bodies and client shutdown map to Send or Read failures. Certificate checks run against the
 * system authorities and against a given CA file.
 */
#include "api_client/http_client.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "main/panic.hpp"
#include "support/http_test_server.hpp"
#include "support/tls_test_front.hpp"

using namespace std::chrono_literals;
using ostrel::HttpClient;
using ostrel::HttpFailure;
using ostrel::HttpRequest;
using ostrel::LazyHttpClient;
using ostrel::testing::HttpTestServer;
using ostrel::testing::ScriptedResponse;
using ostrel::testing::TlsTestFront;

namespace {

// A failed create is recorded as a non-fatal failure and yields null. The user agent set here is
// what the header test expects to see on the wire.
std::unique_ptr<HttpClient> make_client(std::chrono::milliseconds timeout = 10'000ms) {
    auto client = HttpClient::create({.user_agent = "Ostrel/1.0", .total_timeout = timeout});
    EXPECT_TRUE(client.has_value()) << client.error();
    return client ? std::move(*client) : nullptr;
}

HttpRequest get(const std::string& url) {
    return HttpRequest{.method = "GET", .url = url};
}

// Sixteen threads race for the shared client and must all get one address. Its 60 s timeout
// differs from make_client's 10 s, which shows it is built with its own settings.
TEST(HttpClient, SharedClientIsBuiltOnceForEveryThread) {
    std::vector<std::future<HttpClient*>> callers;
    for (int i = 0; i < 16; ++i) {
        callers.push_back(std::async(std::launch::async, [] { return &ostrel::http_client(); }));
    }
    HttpClient* first = callers.front().get();
    for (std::size_t i = 1; i < callers.size(); ++i) EXPECT_EQ(callers[i].get(), first);
    EXPECT_EQ(first->settings().user_agent, "Ostrel/1.0");
    EXPECT_EQ(first->settings().total_timeout, 60'000ms);
}

// The first build fails and get() panics with the build error after a fixed prefix. The failure is
// not cached, so the second get() builds again. The third returns the same client, and builds == 2
// shows it did not build a third time.
TEST(HttpClient, FailedBuildPanicsAndTheNextCallBuildsAgain) {
    int builds = 0;
    LazyHttpClient lazy([&]() -> ostrel::Result<std::unique_ptr<HttpClient>> {
        if (++builds == 1) return std::unexpected("no TLS backend");
        return HttpClient::create();
    });
    try {
        lazy.get();
        FAIL() << "the failed build did not panic";
    } catch (const ostrel::PanicError& error) {
        EXPECT_EQ(error.text(), "Failed to create HTTP client: no TLS backend");
    }
    HttpClient& built = lazy.get();
    EXPECT_EQ(&lazy.get(), &built);
    EXPECT_EQ(builds, 2);
}

// The 100 ms sleep keeps the build in progress while the other callers arrive, so builds == 1
// shows they waited for it instead of starting their own.
TEST(HttpClient, CallersArrivingDuringTheBuildWaitForIt) {
    std::atomic<int> builds = 0;
    LazyHttpClient lazy([&] {
        ++builds;
        std::this_thread::sleep_for(100ms);
        return HttpClient::create();
    });
    std::vector<std::future<HttpClient*>> callers;
    for (int i = 0; i < 8; ++i) {
        callers.push_back(std::async(std::launch::async, [&] { return &lazy.get(); }));
    }
    HttpClient* first = callers.front().get();
    for (std::size_t i = 1; i < callers.size(); ++i) EXPECT_EQ(callers[i].get(), first);
    EXPECT_EQ(builds.load(), 1);
}

TEST(HttpClient, ReusesConnectionsAcrossRequestsAndThreads) {
    HttpTestServer server;
    auto client = make_client();
    for (int i = 0; i < 3; ++i) {
        auto response = client->send(get(server.base_url() + "/one"));
        ASSERT_TRUE(response) << response.error().description;
    }
    // Three sequential requests share one kept-alive connection.
    EXPECT_EQ(server.connection_count(), 1u);

    // Two requests in flight at once need two connections ...
    std::promise<void> release;
    ScriptedResponse held;
    held.release = release.get_future().share();
    server.enqueue(held);
    auto slow = std::async(std::launch::async,
                           [&] { return client->send(get(server.base_url() + "/held")); });
    // Four requests means the three above plus the held one, so the held request occupies its
    // connection before quick is sent, and quick needs a second connection.
    ASSERT_TRUE(server.wait_for_requests(4, 5s));
    auto quick = client->send(get(server.base_url() + "/quick"));
    ASSERT_TRUE(quick);
    // Released only after quick was answered, so quick could not have waited for the held
    // connection.
    release.set_value();
    ASSERT_TRUE(slow.get());
    EXPECT_EQ(server.connection_count(), 2u);

    // ... and both stay open for later requests from other threads.
    for (int i = 0; i < 4; ++i) {
        auto later = std::async(std::launch::async,
                                [&] { return client->send(get(server.base_url() + "/later")); });
        ASSERT_TRUE(later.get());
    }
    // Each later request comes from a fresh thread, yet no third connection opens: the pool is
    // shared across threads. The request total is 3 + 2 + 4 = 9.
    EXPECT_EQ(server.connection_count(), 2u);
    EXPECT_EQ(server.request_count(), 9u);
}

// Starts count GETs that the server holds until all have arrived, each on a
// connection of its own, and waits for their answers.
void send_burst(HttpClient& client, HttpTestServer& server, std::size_t count) {
    // Because no answer leaves until every request has arrived, no connection frees up early, and
    // count requests need count connections.
    std::promise<void> all_in;
    auto released = all_in.get_future().share();
    const std::size_t before = server.request_count();
    server.set_handler([released](const ostrel::testing::RecordedRequest&) {
        ScriptedResponse held = ScriptedResponse::text(200, "burst");
        held.release = released;
        return held;
    });
    std::vector<std::future<ostrel::HttpResult>> answers;
    for (std::size_t i = 0; i < count; ++i) {
        answers.push_back(std::async(std::launch::async, [&client, &server] {
            return client.send(get(server.base_url() + "/burst"));
        }));
    }
    const bool arrived = server.wait_for_requests(before + count, 10s);
    // Released before the assertion, so a failed wait still lets the held responses go, and the
    // async futures below do not block forever.
    all_in.set_value();
    ASSERT_TRUE(arrived) << "only " << server.request_count() - before << " of " << count
                         << " requests arrived";
    for (auto& answer : answers) ASSERT_TRUE(answer.get());
    // Clears the handler so later requests get the server's default answer instead of being held.
    server.set_handler({});
}

TEST(HttpClient, KeepsAFewIdleConnectionsAfterABurst) {
    HttpTestServer server;
    auto client = make_client();
    constexpr std::size_t kBurst = 24;
    ASSERT_NO_FATAL_FAILURE(send_burst(*client, server, kBurst));
    // All 24 burst requests ran at once, so 24 connections were opened.
    EXPECT_EQ(server.connection_count(), kBurst);
    // The client closes all but a few of the connections the burst opened ...
    EXPECT_TRUE(server.wait_for_open_connections_at_most(8, 10s))
        << server.open_connection_count() << " connections stayed open";
    // ... and sends later requests on those it kept.
    const std::size_t kept = server.open_connection_count();
    ASSERT_GT(kept, 0u);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->send(get(server.base_url() + "/later")));
    // The connection total is still 24, so the later requests reused kept connections instead of
    // opening new ones.
    EXPECT_EQ(server.connection_count(), kBurst);
}

TEST(HttpClient, ASlowDoneFunctionHoldsUpNoOtherRequest) {
    HttpTestServer server;
    auto client = make_client();
    // The first answer's done function stays busy until the test lets it go,
    // as a caller decoding a very large answer would.
    std::promise<void> busy;
    std::promise<void> let_go;
    auto released = let_go.get_future().share();
    // start returns at once, and the callback runs later with the result; this one blocks until
    // let_go is set.
    client->start(get(server.base_url() + "/large"), [&busy, released](ostrel::HttpResult) {
        busy.set_value();
        released.wait();
    });
    auto in_done = busy.get_future();
    ASSERT_EQ(in_done.wait_for(10s), std::future_status::ready);

    // The promise sits in a shared_ptr so the callback can capture it by value.
    auto second = std::make_shared<std::promise<ostrel::HttpResult>>();
    client->start(get(server.base_url() + "/small"),
                  [second](ostrel::HttpResult result) { second->set_value(std::move(result)); });
    auto answered = second->get_future();
    const auto status = answered.wait_for(30s);
    // Released before the assertion so the first callback can finish whether or not the second
    // request was answered.
    let_go.set_value();
    ASSERT_EQ(status, std::future_status::ready)
        << "the second request waited for the first one's done function";
    auto result = answered.get();
    ASSERT_TRUE(result) << result.error().description;
    EXPECT_EQ(server.request_count(), 2u);
}

TEST(HttpClient, SendsTheUserAgentAndAnEmptyHeaderValue) {
    HttpTestServer server;
    auto client = make_client();
    HttpRequest request = get(server.base_url() + "/h");
    // An empty value, and a value with a space and a tab, are all allowed and must arrive
    // unchanged.
    request.headers = {{"X-Empty", ""}, {"X-Full", "a b\tc"}};
    ASSERT_TRUE(client->send(request));
    auto received = server.requests().at(0);
    EXPECT_EQ(received.header("User-Agent"), "Ostrel/1.0");
    EXPECT_EQ(received.header("X-Empty"), "");
    EXPECT_EQ(received.header("X-Full"), "a b\tc");
    EXPECT_EQ(received.header_count("Expect"), 0u);
}

TEST(HttpClient, RefusesHeaderValuesThatWouldBreakTheHead) {
    HttpTestServer server;
    auto client = make_client();
    // Cases: CRLF followed by an extra header line, a bare LF, an embedded NUL and DEL (0x7f).
    // Each must be refused at the Send stage before any connection opens.
    for (const std::string& value :
         std::vector<std::string>{"a\r\nX-Injected: 1", "a\nb", std::string("a\0b", 3), "a\x7f"}) {
        HttpRequest request = get(server.base_url() + "/h");
        request.headers = {{"X-Value", value}};
        auto response = client->send(request);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().stage, HttpFailure::Stage::Send);
        EXPECT_EQ(response.error().description, "invalid HTTP header value for X-Value");
    }
    EXPECT_EQ(server.connection_count(), 0u);
}

// The server never answers, so the 300 ms total timeout runs out before any response head, which
// counts as a Send failure.
TEST(HttpClient, TimeoutBeforeTheHeadIsASendFailure) {
    HttpTestServer server;
    ScriptedResponse silent;
    silent.mode = ScriptedResponse::Mode::NeverAnswer;
    server.enqueue(silent);
    auto client = make_client(300ms);
    auto response = client->send(get(server.base_url() + "/silent"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().stage, HttpFailure::Stage::Send);
    EXPECT_NE(response.error().description.find("timed out"), std::string::npos)
        << response.error().description;
}

// 64 bytes at one per 100 ms need about 6.4 s, well past the 1,000 ms timeout. The head has
// already arrived, so the timeout counts as a Read failure.
TEST(HttpClient, TimeoutWhileReadingTheBodyIsAReadFailure) {
    HttpTestServer server;
    ScriptedResponse trickle = ScriptedResponse::text(200, std::string(64, 'x'));
    trickle.chunk_bytes = 1;
    trickle.chunk_delay = 100ms;
    server.enqueue(trickle);
    auto client = make_client(1000ms);
    auto response = client->send(get(server.base_url() + "/trickle"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().stage, HttpFailure::Stage::Read);
    EXPECT_NE(response.error().description.find("timed out"), std::string::npos)
        << response.error().description;
}

// The server sends 100 of the 1,000 announced body bytes and then drops the connection.
TEST(HttpClient, ConnectionCutInTheBodyIsAReadFailure) {
    HttpTestServer server;
    ScriptedResponse cut = ScriptedResponse::text(200, std::string(1000, 'x'));
    cut.mode = ScriptedResponse::Mode::CutMidBody;
    cut.cut_after = 100;
    server.enqueue(cut);
    auto client = make_client();
    auto response = client->send(get(server.base_url() + "/cut"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().stage, HttpFailure::Stage::Read);
    EXPECT_FALSE(response.error().description.empty());
}

// Destroying the client must complete every request still in flight: the callback has already run
// by the time reset returns (the 0 s wait), with a Send failure mentioning shut down.
TEST(HttpClient, RequestsInFlightFailWhenTheClientIsDestroyed) {
    HttpTestServer server;
    ScriptedResponse silent;
    silent.mode = ScriptedResponse::Mode::NeverAnswer;
    server.enqueue(silent);
    auto client = make_client();
    std::promise<ostrel::HttpResult> outcome;
    client->start(get(server.base_url() + "/silent"),
                  [&outcome](ostrel::HttpResult result) { outcome.set_value(std::move(result)); });
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    client.reset();
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
    auto result = future.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().stage, HttpFailure::Stage::Send);
    EXPECT_NE(result.error().description.find("shut down"), std::string::npos)
        << result.error().description;
}

// An HTTPS server whose certificate no authority signed, run with the
// openssl command-line tool for one connection.
class UntrustedTlsServer {
public:
    // The directory name combines the process id with a per-process counter, so concurrent test
    // processes and several servers in one process do not collide.
    UntrustedTlsServer() {
        dir_ = std::filesystem::temp_directory_path() /
               ("ostrel-tls-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(dir_);
        const std::string cert = (dir_ / "cert.pem").string();
        const std::string key = (dir_ / "key.pem").string();
        const std::string make =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
            "-nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
            "-keyout '" +
            key + "' -out '" + cert + "' >/dev/null 2>&1";
        // If certificate generation or the server start fails, port_ stays 0, and the test's
        // assertion reports it.
        if (std::system(make.c_str()) != 0) return;
        // Port 0 lets the system pick a free port. -naccept 1 serves a single connection, and
        // timeout 30 caps the process's life.
        const std::string serve =
            "timeout 30 openssl s_server -accept 127.0.0.1:0 -naccept 1 -www "
            "-cert '" +
            cert + "' -key '" + key + "' 2>&1";
        pipe_ = ::popen(serve.c_str(), "r");
        if (pipe_ == nullptr) return;
        char line[256];
        while (std::fgets(line, sizeof line, pipe_) != nullptr) {
            std::string text(line);
            if (text.starts_with("ACCEPT")) {
                // The port is the number after the last ':' on the ACCEPT line, for example 43211
                // from one ending in ":43211".
                port_ = std::stoi(text.substr(text.rfind(':') + 1));
                break;
            }
        }
    }
    ~UntrustedTlsServer() {
        // pclose waits for the server process to exit, which happens after its one connection or
        // its 30 s limit.
        if (pipe_ != nullptr) ::pclose(pipe_);
        std::filesystem::remove_all(dir_);
    }
    int port() const { return port_; }

private:
    static inline int counter_ = 0;
    std::filesystem::path dir_;
    FILE* pipe_ = nullptr;
    int port_ = 0;
};

// The client trusts only the default authorities, so the self-signed certificate must fail the
// handshake, reported at the Send stage with "certificate" in the text.
TEST(HttpClient, VerifiesTlsCertificates) {
    UntrustedTlsServer server;
    ASSERT_NE(server.port(), 0) << "could not start openssl s_server";
    auto client = make_client();
    auto response = client->send(get("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().stage, HttpFailure::Stage::Send);
    EXPECT_NE(response.error().description.find("certificate"), std::string::npos)
        << response.error().description;
}

TEST(HttpClient, TrustsTheGivenAuthoritiesInsteadOfTheSystemsAndStillVerifies) {
    HttpTestServer server;
    TlsTestFront trusted(server.port());
    TlsTestFront other(server.port());
    // ca_file replaces the system authorities, so only the trusted front's own certificate is
    // accepted.
    auto client = HttpClient::create({.ca_file = trusted.certificate_file().string()});
    ASSERT_TRUE(client) << client.error();

    auto answered = (*client)->send(get(trusted.base_url() + "/"));
    ASSERT_TRUE(answered) << answered.error().description;
    EXPECT_EQ(answered->status, 200);

    // Another server's certificate of the same kind is not trusted.
    auto refused = (*client)->send(get(other.base_url() + "/"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().stage, HttpFailure::Stage::Send);
    EXPECT_NE(refused.error().description.find("certificate"), std::string::npos)
        << refused.error().description;
    // One request in total shows the refused handshake never reached the server behind the front.
    EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
