/*
 * Tests the api_request and admin_request commands end to end. Each test dispatches a command
 * through invoke_handler with a RecordingResponder. The relay sends it through a ScopedRelayTarget
 * that points at a local HttpTestServer, and the test waits for the responder's answer. They check
 * the answer object's shape, the order in which arguments are read and the error texts, refused
 * paths and methods, concurrency without held worker threads, and the 16 MiB answer limit. Over a
 * TLS front, they check that a stalled handshake affects only its own request and fails at the
 * connect timeout.
 */
#include "api_client/relay_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/dispatcher.hpp"
#include "support/http_test_server.hpp"
#include "support/patience.hpp"
#include "support/recording_responder.hpp"
#include "support/tls_test_front.hpp"

using namespace std::chrono_literals;
using ostrel::HttpClient;
using ostrel::Json;
using ostrel::testing::HttpTestServer;
using ostrel::testing::make_request;
using ostrel::testing::RecordedRequest;
using ostrel::testing::RecordingResponder;
using ostrel::testing::ScriptedResponse;
using ostrel::testing::TlsTestFront;

namespace {

class RelayCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto client = HttpClient::create({.user_agent = "Ostrel/1.0", .total_timeout = 10'000ms});
        ASSERT_TRUE(client) << client.error();
        client_ = std::move(*client);
        // The target refers to *client_, so it is made after the client. Declared after client_,
        // it is also destroyed before it.
        target_.emplace(server_.base_url(), *client_);
    }

    // Dispatches a command; the answer arrives later on a worker thread.
    RecordingResponder dispatch(const std::string& name, Json args) {
        RecordingResponder recorder;
        // invoke_handler only reports that the command was accepted; the answer reaches the
        // recorder later from a worker thread.
        EXPECT_TRUE(ostrel::invoke_handler(make_request(name, std::move(args), recorder), states_));
        return recorder;
    }

    HttpTestServer server_;
    std::unique_ptr<HttpClient> client_;
    std::optional<ostrel::ScopedRelayTarget> target_;
    ostrel::AppState app_state_;
    ostrel::PipelineMutex pipeline_;
    ostrel::ManagedStates states_{app_state_, pipeline_};
};

// A 401 still resolves: any received status becomes status, raw body text and ok false. A
// lower-case method is sent upper-case, the token becomes a Bearer header, and a null body counts
// as none.
TEST_F(RelayCommandTest, ApiRequestAnswersTheResponseAsAnObject) {
    server_.enqueue(ScriptedResponse::text(401, "{\"detail\":\"expired\"}", "application/json"));
    auto answer =
        dispatch("api_request",
                 {{"method", "get"}, {"path", "/v1/me"}, {"body", nullptr}, {"token", "tok"}})
            .wait(10s);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->resolved) << answer->error;
    EXPECT_EQ(answer->calls, 1);
    EXPECT_EQ(answer->value.dump(),
              "{\"status\":401,\"body\":\"{\\\"detail\\\":\\\"expired\\\"}\",\"ok\":false}");
    const auto request = server_.requests().at(0);
    EXPECT_EQ(request.request_line, "GET /v1/me HTTP/1.1");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
}

// Leaving out body and token sends no Authorization header and an empty body. The server's default
// answer is 200 with an empty body.
TEST_F(RelayCommandTest, OptionalArgumentsMayBeLeftOut) {
    auto answer = dispatch("api_request", {{"method", "POST"}, {"path", "/health"}}).wait(10s);
    ASSERT_TRUE(answer && answer->resolved) << (answer ? answer->error : "no answer");
    EXPECT_EQ(answer->value, (Json{{"status", 200}, {"body", ""}, {"ok", true}}));
    const auto request = server_.requests().at(0);
    EXPECT_EQ(request.header_count("Authorization"), 0u);
    EXPECT_EQ(request.body, "");
}

// An empty adminSecret is still sent, as a header with an empty value. patch is refused before
// anything is sent, so only the first request reaches the server.
TEST_F(RelayCommandTest, AdminRequestSendsTheSecretAndRefusesPatch) {
    auto sent =
        dispatch(
            "admin_request",
            {{"method", "delete"}, {"path", "/admin/cache"}, {"body", ""}, {"adminSecret", ""}})
            .wait(10s);
    ASSERT_TRUE(sent && sent->resolved) << (sent ? sent->error : "no answer");
    EXPECT_EQ(server_.requests().at(0).header("X-Admin-Secret"), "");

    auto refused = dispatch("admin_request",
                            {{"method", "patch"}, {"path", "/admin/cache"}, {"adminSecret", "s"}})
                       .wait(10s);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->resolved);
    EXPECT_EQ(refused->error, "Unsupported method: patch");
    EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(RelayCommandTest, ArgumentsAreReadInOrderAndBadOnesSendNothing) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // Each case reports only the first bad argument in reading order: method, path, body, then
    // token or adminSecret. adminSecret does not accept null, though body does (see the first
    // test).
    const Case cases[] = {
        {"api_request", Json::object(),
         "invalid args `method` for command `api_request`: command api_request missing required "
         "key method"},
        {"api_request",
         {{"method", "GET"}, {"path", 5}},
         "invalid args `path` for command `api_request`: invalid type: integer `5`, expected a "
         "string"},
        {"api_request",
         {{"method", "GET"}, {"path", "/x"}, {"body", true}},
         "invalid args `body` for command `api_request`: invalid type: boolean `true`, expected a "
         "string"},
        {"api_request",
         {{"method", "GET"}, {"path", "/x"}, {"token", Json::array()}},
         "invalid args `token` for command `api_request`: invalid type: sequence, expected a "
         "string"},
        {"admin_request",
         {{"method", "GET"}, {"path", "/x"}},
         "invalid args `adminSecret` for command `admin_request`: command admin_request missing "
         "required key adminSecret"},
        {"admin_request",
         {{"method", "GET"}, {"path", "/x"}, {"adminSecret", nullptr}},
         "invalid args `adminSecret` for command `admin_request`: invalid type: null, expected a "
         "string"},
        // The path is read before the body, and the method before both.
        {"admin_request",
         {{"path", 1}, {"body", 2}},
         "invalid args `method` for command `admin_request`: command admin_request missing "
         "required key method"},
    };
    for (const auto& c : cases) {
        auto answer = dispatch(c.command, c.args).wait(10s);
        ASSERT_TRUE(answer) << c.args.dump();
        EXPECT_FALSE(answer->resolved) << c.args.dump();
        EXPECT_EQ(answer->error, c.error);
    }
    // No case opened a connection, so argument errors are caught before sending.
    EXPECT_EQ(server_.connection_count(), 0u);
}

// A path that does not start with "/" could name another host once joined to the base URL, so it
// is refused before any connection is made and the token is never sent.
TEST_F(RelayCommandTest, RefusedPathIsAnsweredWithoutSending) {
    auto answer =
        dispatch("api_request",
                 {{"method", "GET"}, {"path", "@other.example/steal"}, {"token", "secret-token"}})
            .wait(10s);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->resolved);
    EXPECT_EQ(answer->error, "Request failed: path must begin with /");
    EXPECT_EQ(server_.connection_count(), 0u);
}

TEST_F(RelayCommandTest, RequestsRunTogetherAndAnswerInTheOrderTheServerAnswers) {
    // The server holds the first request's answer until the test lets it go.
    std::promise<void> release;
    auto released = release.get_future().share();
    // Every answer echoes its path as the body; only /slow is held until release is set.
    server_.set_handler([released](const ostrel::testing::RecordedRequest& request) {
        ScriptedResponse response = ScriptedResponse::text(200, request.target);
        if (request.target == "/slow") response.release = released;
        return response;
    });

    // The order in which answers reach the responders.
    struct Order {
        std::mutex mutex;
        std::vector<std::string> paths;
    };
    auto order = std::make_shared<Order>();
    // Wraps the recorder's resolve to note the path first, which records the order in which
    // answers reach the responders.
    auto dispatch_recording = [&](const std::string& path) {
        RecordingResponder recorder;
        auto request = make_request("api_request", {{"method", "GET"}, {"path", path}}, recorder);
        auto inner = request.responder.resolve;
        request.responder.resolve = [order, path, inner](Json value) {
            {
                std::lock_guard lock(order->mutex);
                order->paths.push_back(path);
            }
            inner(std::move(value));
        };
        EXPECT_TRUE(ostrel::invoke_handler(std::move(request), states_));
        return recorder;
    };

    auto slow = dispatch_recording("/slow");
    // Waiting until /slow has reached the server makes /fast the second request in flight, not
    // merely a later one.
    ASSERT_TRUE(server_.wait_for_requests(1, 10s));
    // The calling thread got control back while the server still holds the answer.
    EXPECT_FALSE(slow.answer().has_value());
    auto fast = dispatch_recording("/fast");

    auto fast_answer = fast.wait(10s);
    ASSERT_TRUE(fast_answer) << "the second request waited for the first";
    EXPECT_EQ(fast_answer->value["body"], "/fast");
    EXPECT_FALSE(slow.answer().has_value());

    release.set_value();
    auto slow_answer = slow.wait(10s);
    ASSERT_TRUE(slow_answer);
    EXPECT_EQ(slow_answer->value["body"], "/slow");
    std::lock_guard lock(order->mutex);
    // /fast was dispatched second but answered first, so answers follow the server's order rather
    // than dispatch order.
    EXPECT_EQ(order->paths, (std::vector<std::string>{"/fast", "/slow"}));
}

TEST_F(RelayCommandTest, HangingRequestsHoldUpNeitherEachOtherNorLaterCalls) {
    // More than the worker pool has ever had threads: a call that held a
    // worker while it waited would leave later calls unsent.
    const std::size_t hanging =
        std::max<std::size_t>(20, 2 * std::thread::hardware_concurrency() + 1);
    std::promise<void> release;
    auto released = release.get_future().share();
    server_.set_handler([released](const RecordedRequest& request) {
        ScriptedResponse response = ScriptedResponse::text(200, request.target);
        if (request.target.starts_with("/hang")) response.release = released;
        return response;
    });

    std::vector<RecordingResponder> held;
    for (std::size_t i = 0; i < hanging; ++i) {
        held.push_back(
            dispatch("api_request",
                     {{"method", "POST"}, {"path", "/hang/" + std::to_string(i)}, {"body", "{}"}}));
    }
    // All hanging requests reaching the server at once shows that none waited for a free worker.
    ASSERT_TRUE(server_.wait_for_requests(hanging, 10s))
        << "only " << server_.request_count() << " of " << hanging << " requests were sent";

    auto health = dispatch("api_request", {{"method", "GET"}, {"path", "/health"}}).wait(10s);
    ASSERT_TRUE(health) << "the health call waited behind the hanging requests";
    ASSERT_TRUE(health->resolved) << health->error;
    EXPECT_EQ(health->value["body"], "/health");
    // The held calls are still unanswered, so the health answer went past them rather than after
    // them.
    for (const auto& call : held) EXPECT_FALSE(call.answer().has_value());

    release.set_value();
    for (std::size_t i = 0; i < held.size(); ++i) {
        auto answer = held[i].wait(10s);
        ASSERT_TRUE(answer && answer->resolved) << i;
        EXPECT_EQ(answer->value["body"], "/hang/" + std::to_string(i));
    }
    // Every hanging request plus the health call, each sent exactly once.
    EXPECT_EQ(server_.request_count(), hanging + 1);
}

TEST_F(RelayCommandTest, AnswersLargerThan16MiBAreRefusedWithoutReadingOn) {
    // 16 MiB is 16,777,216 bytes.
    constexpr std::size_t kLimit = 16 * 1024 * 1024;
    // A client with the relay's own limit and time enough for a whole 16 MiB
    // answer on a slow machine.
    target_.reset();
    auto client = HttpClient::create({.total_timeout = ostrel::testing::patient(120s)});
    ASSERT_TRUE(client) << client.error();
    client_ = std::move(*client);
    target_.emplace(server_.base_url(), *client_);
    // The server sends the head and the first bytes, then holds the rest back
    // until it stops: a client that went on reading would never answer.
    auto held_back = [](std::size_t size, std::size_t sent_first, bool announced) {
        ScriptedResponse response = ScriptedResponse::text(200, std::string(size, 'a'));
        response.close_delimited = !announced;
        response.chunk_bytes = sent_first;
        response.chunk_delay = std::chrono::hours(1);
        return response;
    };
    struct Case {
        const char* what;
        ScriptedResponse response;
    };
    // The first case is refused from the declared length alone, after only 64 KiB. The second
    // sends 16,777,217 bytes, one past the limit, and holds back one more, so only counting the
    // body can stop it.
    const Case cases[] = {
        {"announced length one byte above the limit", held_back(kLimit + 1, 64 * 1024, true)},
        {"no announced length, one byte past the limit", held_back(kLimit + 2, kLimit + 1, false)},
    };
    for (const auto& c : cases) {
        server_.enqueue(c.response);
        auto answer = dispatch("api_request", {{"method", "GET"}, {"path", "/v1/large"}}).wait(10s);
        // A 10 s wait is far shorter than the held-back chunk, so an answer here means the relay
        // stopped reading on its own.
        ASSERT_TRUE(answer) << c.what << ": the relay read on";
        EXPECT_FALSE(answer->resolved) << c.what;
        EXPECT_EQ(answer->error, "Read failed: the answer is larger than 16 MiB") << c.what;
    }

    // An answer of exactly the limit is handed over whole.
    server_.enqueue(ScriptedResponse::text(200, std::string(kLimit, 'b')));
    // The whole 16 MiB has to travel, hence the longer wait than for the refusals.
    auto whole = dispatch("api_request", {{"method", "GET"}, {"path", "/v1/large"}}).wait(120s);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(whole->resolved) << whole->error;
    EXPECT_EQ(whole->value["body"].get_ref<const std::string&>().size(), kLimit);
}

// The relay commands against an HTTPS server: a TLS front with a throw-away
// certificate, trusted by the test's client alone, before a loopback server
// that answers each request with its path.
class RelayCommandOverTlsTest : public RelayCommandTest {
protected:
    // Each test makes its own client with use_client.
    void SetUp() override {
        // Replaces the base SetUp, so no client or target exists until use_client; every answer
        // echoes its path.
        server_.set_handler([](const RecordedRequest& request) {
            return ScriptedResponse::text(200, request.target);
        });
    }

    void use_client(ostrel::HttpClientSettings settings) {
        // Only the front's throw-away certificate is trusted, so this client can reach nothing
        // else over TLS.
        settings.ca_file = front_.certificate_file().string();
        auto client = HttpClient::create(std::move(settings));
        ASSERT_TRUE(client) << client.error();
        client_ = std::move(*client);
        target_.emplace(front_.base_url(), *client_);
    }

    RecordingResponder get(const std::string& path) {
        return dispatch("api_request", {{"method", "GET"}, {"path", path}});
    }

    // Declared after the base's members, so server_ already exists and its port is known when the
    // front starts.
    TlsTestFront front_{server_.port()};
};

TEST_F(RelayCommandOverTlsTest, AStalledHandshakeHoldsUpNoOtherRequest) {
    // Long enough that the stalled connection cannot end by itself while the
    // test runs.
    const auto long_wait = ostrel::testing::patient(120s);
    use_client({.total_timeout = long_wait, .connect_timeout = long_wait});
    // The next connection to the front is accepted but never answered, so its TLS handshake
    // stalls.
    front_.silence_next(1);
    auto stalled = get("/v1/stalled");
    // Waiting until the stalled connection is open ensures the later requests are sent while it is
    // still held.
    ASSERT_TRUE(front_.wait_for_silent(1, 10s));

    std::vector<RecordingResponder> later;
    for (int i = 0; i < 3; ++i) later.push_back(get("/v1/later/" + std::to_string(i)));
    for (int i = 0; i < 3; ++i) {
        auto answer = later[i].wait(10s);
        ASSERT_TRUE(answer) << "request " << i << " waited for another request's handshake";
        ASSERT_TRUE(answer->resolved) << answer->error;
        EXPECT_EQ(answer->value["body"], "/v1/later/" + std::to_string(i));
    }
    EXPECT_FALSE(stalled.answer().has_value());

    // When the server drops the silent connection, its own request fails.
    front_.close_silent();
    auto failed = stalled.wait(10s);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->resolved);
    EXPECT_TRUE(failed->error.starts_with("Request failed: ")) << failed->error;
    // Three requests in total: the stalled one never reached the server.
    EXPECT_EQ(server_.request_count(), 3u);
}

TEST_F(RelayCommandOverTlsTest, AHandshakeThatNeverFinishesFailsItsRequestAtTheConnectTimeout) {
    // A connect timeout far below the total one, as the relay's own client has.
    const auto connect = std::chrono::ceil<std::chrono::seconds>(ostrel::testing::patient(2s));
    use_client({.total_timeout = 60s, .connect_timeout = connect});
    front_.silence_next(1);
    auto stalled = get("/v1/stalled").wait(30s);
    ASSERT_TRUE(stalled) << "the request waited longer than its connect timeout";
    EXPECT_FALSE(stalled->resolved);
    EXPECT_EQ(stalled->error,
              "Request failed: the connection to the server was not set up within " +
                  std::to_string(connect.count()) + " s");

    // The next request connects anew and is answered.
    auto next = get("/v1/next").wait(10s);
    ASSERT_TRUE(next);
    ASSERT_TRUE(next->resolved) << next->error;
    EXPECT_EQ(next->value["body"], "/v1/next");
    // Only /v1/next reached the server; the stalled request failed before its handshake finished.
    EXPECT_EQ(server_.request_count(), 1u);
}

}  // namespace
