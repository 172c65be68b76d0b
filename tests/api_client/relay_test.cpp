/*
 * Tests api_request and admin_request by sending them through a real HttpClient to a local
 * HttpTestServer, which records each request's line, headers, body and connection and can reply
 * from a script or a handler. The RelayTest fixture gives every test a fresh client and server_,
 * and several tests build one HttpTestServer per case so each case starts with zero requests and
 * connections. The checks cover header order, the signature over timestamp, method and lower-cased
 * path, and which methods, paths and header values are refused before any connection opens. They
 * also cover how bodies and statuses come back, how transport failures are worded, and when a
 * dropped request is sent a second time.
 */
#include "api_client/relay.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/http_test_server.hpp"
#include "support/signature_check.hpp"

using namespace std::chrono_literals;
using ostrel::admin_request;
using ostrel::api_request;
using ostrel::ApiResponse;
using ostrel::HttpClient;
using ostrel::Result;
using ostrel::testing::expected_signature;
using ostrel::testing::HttpTestServer;
using ostrel::testing::RecordedRequest;
using ostrel::testing::ScriptedResponse;

namespace {

using Strings = std::vector<std::string>;

// Turns each "%XY" into the byte with hex value XY and copies every other character unchanged, so
// "/a%41" becomes "/aA"; a '%' without two more characters after it is copied as it stands.
std::string percent_decoded(const std::string& target) {
    std::string out;
    for (std::size_t i = 0; i < target.size(); ++i) {
        // The bound makes sure both hex digits at i+1 and i+2 exist before substr reads them.
        if (target[i] == '%' && i + 2 < target.size()) {
            out += static_cast<char>(std::stoi(target.substr(i + 1, 2), nullptr, 16));
            // Together with the loop's ++i this steps past the '%' and both digits.
            i += 2;
        } else {
            out += target[i];
        }
    }
    return out;
}

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The 10 s total timeout leaves room for the slow streaming test, and the user agent is
        // checked against the sent header later.
        auto client = HttpClient::create({.user_agent = "Ostrel/1.0", .total_timeout = 10'000ms});
        // An ASSERT in SetUp ends the test before any body runs against a null client_.
        ASSERT_TRUE(client) << client.error();
        client_ = std::move(*client);
    }

    Result<ApiResponse> api(const std::string& method, const std::string& path,
                            std::optional<std::string> body = std::nullopt,
                            std::optional<std::string> token = std::nullopt) {
        // Sends through the fixture's own server_, so received() and server_'s counters see the
        // request.
        return api_request(*client_, server_.base_url(), method, path, body, token);
    }
    Result<ApiResponse> admin(const std::string& method, const std::string& path,
                              std::optional<std::string> body, const std::string& secret) {
        return admin_request(*client_, server_.base_url(), method, path, body, secret);
    }
    // The one request the server received.
    RecordedRequest received() {
        // Exactly one request is expected; on any other count the test is marked failed but goes
        // on with the first one, or with an empty record when nothing arrived.
        auto all = server_.requests();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? RecordedRequest{} : all.front();
    }

    // Shared by every call made through api() and admin() within one test, so its request and
    // connection counts add up across calls.
    HttpTestServer server_;
    std::unique_ptr<HttpClient> client_;
};

TEST_F(RelayTest, SendsTheHeadersInOrderAndTheBodyUnchanged) {
    // The body holds non-ASCII bytes, so Content-Length must count bytes and the body must arrive
    // byte for byte.
    const std::string body = "{\"question\":\"Wie geht's? \xE2\x82\xAC\"}";
    // The lower-case method must go out upper-cased, while the path and query keep their case.
    auto response = api("post", "/v1/Answers?Limit=10", body, "tok-123");
    ASSERT_TRUE(response) << response.error();
    const auto request = received();
    EXPECT_EQ(request.request_line, "POST /v1/Answers?Limit=10 HTTP/1.1");
    // Host, User-Agent and Accept come from the client, Content-Length from the body.
    EXPECT_EQ(request.header_names(),
              (Strings{"Host", "User-Agent", "Accept", "Content-Type", "X-App-Signature",
                       "X-App-Timestamp", "Authorization", "Content-Length"}));
    EXPECT_EQ(request.header("User-Agent"), "Ostrel/1.0");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(request.header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(request.body, body);
}

TEST_F(RelayTest, SignatureMatchesTheReceivedTimestampMethodAndLowerCasedPath) {
    // Taken in whole seconds before the call, so the server-side timestamp can be no smaller.
    const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // Mixed-case method and a path with a non-ASCII letter test both upper-casing of the method
    // and lower-casing of the signed path.
    ASSERT_TRUE(api("Delete", "/v1/Sessions/ÄBC?Sort=DESC", std::nullopt, "t"));
    const auto request = received();
    const std::string timestamp = request.header("X-App-Timestamp").value_or("");
    ASSERT_FALSE(timestamp.empty());
    EXPECT_GE(std::stoll(timestamp), before);
    EXPECT_EQ(request.method, "DELETE");
    // Sent as given; the client may only percent-encode the bytes outside ASCII.
    EXPECT_EQ(percent_decoded(request.target), "/v1/Sessions/ÄBC?Sort=DESC");
    // The signed text is timestamp, ':', the upper-cased method, ':', then the lower-cased path
    // with its query, here ending in ":/v1/sessions/äbc?sort=desc".
    EXPECT_EQ(request.header("X-App-Signature"),
              expected_signature(timestamp + ":" + request.method + ":/v1/sessions/äbc?sort=desc"));
}

// The page percent-encodes ids in paths: the relay sends such a path exactly
// as given (no dot segment resolved, no escape decoded or re-cased) and signs
// its lower-cased form, which the server computes from the same bytes.
TEST_F(RelayTest, PercentEncodedSegmentsAreSentAsGivenAndSignedLowerCased) {
    // Encoded dots, encoded slashes, control bytes, an escaped '%' and a non-ASCII escape must all
    // reach the server without normalising.
    const std::string path = "/conversations/%2E%2E/..%2F..%2Fx%0A%09%7F%25%C3%BC";
    ASSERT_TRUE(api("GET", path, std::nullopt, "t"));
    const auto request = received();
    EXPECT_EQ(request.target, path);
    const std::string timestamp = request.header("X-App-Timestamp").value_or("");
    // Only the letters change in the signed form, which includes the hex digits of each escape:
    // %2E is signed as %2e.
    EXPECT_EQ(
        request.header("X-App-Signature"),
        expected_signature(timestamp + ":GET:/conversations/%2e%2e/..%2f..%2fx%0a%09%7f%25%c3%bc"));
}

TEST_F(RelayTest, BearerTokenOnlyWhenPresentAndNotEmpty) {
    struct Case {
        std::optional<std::string> token;
        std::optional<std::string> authorization;
    };
    // An empty token sends no header at all, and a token with a leading space keeps it, giving two
    // spaces after "Bearer".
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"abc", "Bearer abc"},
        {" spaced token", "Bearer  spaced token"},
    };
    for (const auto& c : cases) {
        // A server per case, so requests().at(0) is always this case's only request.
        HttpTestServer server;
        ASSERT_TRUE(api_request(*client_, server.base_url(), "GET", "/me", std::nullopt, c.token));
        const auto request = server.requests().at(0);
        EXPECT_EQ(request.header("Authorization"), c.authorization) << c.token.value_or("(null)");
        // The count also rules out a second, duplicate Authorization header.
        EXPECT_EQ(request.header_count("Authorization"), c.authorization ? 1u : 0u);
        // A plain API request never carries the admin secret.
        EXPECT_EQ(request.header_count("X-Admin-Secret"), 0u);
    }
}

TEST_F(RelayTest, AdminSecretIsAlwaysSentEvenWhenEmpty) {
    for (const std::string secret : {"", "s3cr3t"}) {
        HttpTestServer server;
        ASSERT_TRUE(
            admin_request(*client_, server.base_url(), "post", "/admin/Users", "{}", secret));
        const auto request = server.requests().at(0);
        // An admin request puts X-Admin-Secret where an API request puts Authorization; the rest
        // of the order is the same.
        EXPECT_EQ(request.header_names(),
                  (Strings{"Host", "User-Agent", "Accept", "Content-Type", "X-App-Signature",
                           "X-App-Timestamp", "X-Admin-Secret", "Content-Length"}));
        // Unlike an empty token, an empty secret is still sent, as an empty header value.
        EXPECT_EQ(request.header("X-Admin-Secret"), secret);
        EXPECT_EQ(request.header_count("Authorization"), 0u);
        // The signature uses the upper-cased method and lower-cased path, so "post" and
        // "/admin/Users" are signed as "POST:/admin/users".
        EXPECT_EQ(request.header("X-App-Signature"),
                  expected_signature(*request.header("X-App-Timestamp") + ":POST:/admin/users"));
    }
}

TEST_F(RelayTest, BodyOnlyWhenPresentAndNotEmptyWhateverTheMethod) {
    struct Case {
        std::string method;
        std::optional<std::string> body;
        std::string sent_body;
        std::optional<std::string> content_length;
    };
    // The rule traced by the table: a present, non-empty body is sent with any method; with an
    // empty or absent body, GET and DELETE send no Content-Length while POST, PUT and PATCH send
    // "0"; an embedded NUL byte still counts, giving length 3.
    const Case cases[] = {
        {"GET", "{\"q\":1}", "{\"q\":1}", "7"},  // a GET carries its body too
        {"DELETE", "x", "x", "1"},
        {"GET", std::nullopt, "", std::nullopt},
        {"GET", "", "", std::nullopt},
        {"DELETE", "", "", std::nullopt},
        {"POST", std::nullopt, "", "0"},
        {"PUT", "", "", "0"},
        {"PATCH", std::string("a\0b", 3), std::string("a\0b", 3), "3"},
    };
    for (const auto& c : cases) {
        HttpTestServer server;
        ASSERT_TRUE(api_request(*client_, server.base_url(), c.method, "/b", c.body, std::nullopt));
        const auto request = server.requests().at(0);
        // Labels each failure with method and body, since the loop runs every case in one test.
        const std::string label = c.method + " " + testing::PrintToString(c.body);
        EXPECT_EQ(request.method, c.method) << label;
        EXPECT_EQ(request.body, c.sent_body) << label;
        EXPECT_EQ(request.header("Content-Length"), c.content_length) << label;
        // Bodies are always sent with a length, never chunked.
        EXPECT_EQ(request.header_count("Transfer-Encoding"), 0u) << label;
    }
}

TEST_F(RelayTest, MethodsAreUpperCasedAndCheckedPerCommand) {
    struct Case {
        bool admin;
        std::string method;
        std::string sent;
    };
    // API requests accept GET, PUT, POST, PATCH and DELETE in any case, admin requests only GET,
    // POST and DELETE; the entry with non-ASCII bytes is expected to go out as POST.
    const Case cases[] = {
        {false, "get", "GET"},     {false, "Put", "PUT"},       {false, "post", "POST"},
        {false, "patch", "PATCH"}, {false, "DELETE", "DELETE"}, {false, "po\xC5\xBFt", "POST"},
        {true, "get", "GET"},      {true, "post", "POST"},      {true, "Delete", "DELETE"},
    };
    for (const auto& c : cases) {
        HttpTestServer server;
        auto response =
            c.admin ? admin_request(*client_, server.base_url(), c.method, "/m", std::nullopt, "s")
                    : api_request(*client_, server.base_url(), c.method, "/m", std::nullopt, "t");
        ASSERT_TRUE(response) << c.method << ": " << response.error();
        EXPECT_EQ(server.requests().at(0).method, c.sent);
    }
}

TEST_F(RelayTest, RefusedMethodsSendNothing) {
    struct Case {
        bool admin;
        std::string method;
    };
    // Besides methods no command allows, the table has an empty method, one with a trailing space,
    // and PATCH and PUT, which only API requests accept.
    const Case cases[] = {
        {false, "HEAD"}, {false, "options"}, {false, "TRACE"}, {false, "CONNECT"},
        {false, ""},     {false, "GET "},    {true, "patch"},  {true, "PUT"},
        {true, "head"},  {true, "OPTIONS"},
    };
    for (const auto& c : cases) {
        auto response = c.admin ? admin(c.method, "/x", "{}", "s") : api(c.method, "/x", "{}", "t");
        ASSERT_FALSE(response) << c.method;
        // The error repeats the method exactly as given, not upper-cased.
        EXPECT_EQ(response.error(), "Unsupported method: " + c.method);
    }
    // A refused method is judged before connecting, so not one case opens a connection.
    EXPECT_EQ(server_.connection_count(), 0u);
}

TEST_F(RelayTest, PathsThatDoNotBeginWithASlashAreRefused) {
    // Each path lacks a leading slash, including the empty path and ones starting with a query, a
    // port, a fragment or an '@' or '.'.
    for (const std::string path :
         {"health", "@other.example/x", ".other.example/x", "", "?a=1", ":8080/x", "#x"}) {
        auto response = api("GET", path, std::nullopt, "secret-token");
        ASSERT_FALSE(response) << path;
        EXPECT_EQ(response.error(), "Request failed: path must begin with /") << path;
        auto from_admin = admin("GET", path, std::nullopt, "secret");
        ASSERT_FALSE(from_admin) << path;
        EXPECT_EQ(from_admin.error(), "Request failed: path must begin with /") << path;
    }
    // The method is judged first.
    EXPECT_EQ(api("HEAD", "health").error(), "Unsupported method: HEAD");
    EXPECT_EQ(server_.connection_count(), 0u);
}

TEST_F(RelayTest, AnyHttpStatusIsAnAnswer) {
    struct Case {
        int status;
        bool ok;
    };
    // Only the 2xx statuses set ok; every status, redirects and errors included, still comes back
    // as a value rather than an error.
    const Case cases[] = {{200, true},  {201, true},  {204, true},  {299, true},
                          {301, false}, {304, false}, {400, false}, {401, false},
                          {404, false}, {500, false}, {503, false}};
    for (const auto& c : cases) {
        ScriptedResponse scripted;
        scripted.status = c.status;
        scripted.reason = "Reason";
        // 204 and 304 get no body, so the expected body is the script's default.
        if (c.status != 204 && c.status != 304) scripted.body = "b" + std::to_string(c.status);
        // The redirect carries a Location header, yet the test expects it handed back as it is.
        if (c.status == 301) scripted.headers = {{"Location", "/elsewhere"}};
        server_.enqueue(scripted);
        auto response = api("GET", "/s");
        ASSERT_TRUE(response) << c.status << ": " << response.error();
        EXPECT_EQ(response->status, c.status);
        EXPECT_EQ(response->ok, c.ok) << c.status;
        EXPECT_EQ(response->body, scripted.body);
    }
    // A redirect is handed back, not followed.
    EXPECT_EQ(server_.request_count(), std::size(cases));
}

TEST_F(RelayTest, UnauthorizedWithAJsonBodyIsAValue) {
    server_.enqueue(
        ScriptedResponse::text(401, "{\"detail\":\"Token expired\"}", "application/json"));
    auto response = api("GET", "/v1/me", std::nullopt, "old-token");
    ASSERT_TRUE(response) << response.error();
    // to_json gives status, body and ok, with the body kept as an escaped string rather than
    // parsed as JSON.
    EXPECT_EQ(response->to_json().dump(),
              "{\"status\":401,\"body\":\"{\\\"detail\\\":\\\"Token expired\\\"}\",\"ok\":false}");
}

TEST_F(RelayTest, InvalidUtf8InTheBodyBecomesReplacementCharacters) {
    // The reply mixes well-formed and malformed byte sequences.
    server_.enqueue(
        ScriptedResponse::text(200, "ok \xFF end \xE2\x82 \xF0\x9F\x98\x80 \xED\xA0\x80"));
    auto response = api("GET", "/bytes");
    ASSERT_TRUE(response) << response.error();
    // The expected body keeps the well-formed sequence and puts a replacement sequence in place of
    // each malformed part.
    EXPECT_EQ(response->body,
              "ok \xEF\xBF\xBD end \xEF\xBF\xBD \xF0\x9F\x98\x80 "
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // The replaced text passes into the JSON dump unchanged.
    EXPECT_EQ(response->to_json().dump(),
              "{\"status\":200,\"body\":\"ok \xEF\xBF\xBD end \xEF\xBF\xBD \xF0\x9F\x98\x80 "
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"ok\":true}");
}

TEST_F(RelayTest, TransportFailuresAreErrors) {
    // A 1 s timeout makes the timeout cases below end quickly.
    auto short_client = HttpClient::create({.user_agent = "Ostrel/1.0", .total_timeout = 1000ms});
    ASSERT_TRUE(short_client);
    auto relay = [&](ScriptedResponse scripted) {
        server_.enqueue(std::move(scripted));
        return api_request(**short_client, server_.base_url(), "POST", "/f", "{}", "t");
    };
    // Requires an error that starts with the prefix and adds some detail after it.
    auto starts_with = [](const Result<ApiResponse>& response, const std::string& prefix) {
        return !response && response.error().starts_with(prefix) &&
               response.error().size() > prefix.size();
    };

    // A server that reads the request but never answers should hit the timeout while the request
    // is in flight.
    ScriptedResponse silent;
    silent.mode = ScriptedResponse::Mode::NeverAnswer;
    auto timed_out = relay(silent);
    EXPECT_TRUE(starts_with(timed_out, "Request failed: ")) << timed_out.error();
    EXPECT_NE(timed_out.error().find("timed out"), std::string::npos);

    ScriptedResponse hang_up;
    hang_up.mode = ScriptedResponse::Mode::CloseWithoutAnswer;
    auto no_answer = relay(hang_up);
    EXPECT_TRUE(starts_with(no_answer, "Request failed: ")) << no_answer.error();

    // The head arrives whole but the connection closes after 1000 of 5000 body bytes, which is
    // worded as a read failure, not a request failure.
    ScriptedResponse cut = ScriptedResponse::text(200, std::string(5000, 'x'));
    cut.mode = ScriptedResponse::Mode::CutMidBody;
    cut.cut_after = 1000;
    auto cut_off = relay(cut);
    EXPECT_TRUE(starts_with(cut_off, "Read failed: ")) << cut_off.error();

    // 100 bytes at one byte every 50 ms need about 5 s, well past the 1 s limit, so the timeout
    // strikes while reading the body.
    ScriptedResponse trickle = ScriptedResponse::text(200, std::string(100, 'x'));
    trickle.chunk_bytes = 1;
    trickle.chunk_delay = 50ms;
    auto slow_body = relay(trickle);
    EXPECT_TRUE(starts_with(slow_body, "Read failed: ")) << slow_body.error();
    EXPECT_NE(slow_body.error().find("timed out"), std::string::npos);

    // Each of the four scripted failures reached the server exactly once.
    EXPECT_EQ(server_.request_count(), 4u);

    // Nobody listening.
    const std::string closed_base = server_.base_url();
    // With the server stopped, the saved base URL has no listener and the connect itself fails.
    server_.stop();
    auto refused = api_request(**short_client, closed_base, "GET", "/f", std::nullopt, "t");
    EXPECT_TRUE(starts_with(refused, "Request failed: ")) << refused.error();
}

TEST_F(RelayTest, ARequestDroppedOnAReusedConnectionIsSentAgainOnlyWhenSafe) {
    struct Case {
        std::string method;
        std::size_t arrivals;  // how often the server sees the dropped request
        bool answered;
    };
    // Only GET is expected to be sent again after the reused connection drops; the other methods
    // arrive once and fail.
    const Case cases[] = {
        {"POST", 1, false},   {"PUT", 1, false}, {"PATCH", 1, false},
        {"DELETE", 1, false}, {"GET", 2, true},
    };
    for (const auto& c : cases) {
        HttpTestServer server;
        // The first request leaves the connection open; the server reads the
        // second on it and closes without a byte of answer.
        server.enqueue(ScriptedResponse::text(200, "first"));
        ScriptedResponse drop;
        drop.mode = ScriptedResponse::Mode::CloseWithoutAnswer;
        server.enqueue(drop);
        server.enqueue(ScriptedResponse::text(200, "again"));
        // This first GET leaves a kept-alive connection for the next call to reuse.
        ASSERT_TRUE(api_request(*client_, server.base_url(), "GET", "/first", std::nullopt, "t"));

        auto response =
            api_request(*client_, server.base_url(), c.method, "/save", "{\"n\":1}", "t");
        const auto requests = server.requests();
        ASSERT_GE(requests.size(), 2u) << c.method;
        // The dropped request must have gone out on the connection the first one used.
        EXPECT_EQ(requests[1].connection, requests[0].connection) << "not on the reused connection";
        std::size_t arrivals = 0;
        for (const auto& request : requests) arrivals += request.target == "/save";
        EXPECT_EQ(arrivals, c.arrivals) << c.method;
        if (c.answered) {
            ASSERT_TRUE(response) << c.method << ": " << response.error();
            EXPECT_EQ(response->body, "again");
            // The resent GET was answered on a new connection.
            EXPECT_NE(requests.back().connection, requests[0].connection);
        } else {
            ASSERT_FALSE(response) << c.method;
            // The failure text is the prefix followed by kNotResent.
            EXPECT_EQ(response.error(), std::string("Request failed: ") + ostrel::kNotResent);
        }
    }
}

TEST_F(RelayTest, ARequestIsSentAtMostTwiceWhenEveryConnectionIsReset) {
    struct Case {
        std::string method;
        std::size_t arrivals;
        const char* description;
    };
    const Case cases[] = {
        {"GET", 2, ostrel::kClosedAfterResend}, {"POST", 1, ostrel::kNotResent},
        {"PUT", 1, ostrel::kNotResent},         {"PATCH", 1, ostrel::kNotResent},
        {"DELETE", 1, ostrel::kNotResent},
    };
    // The number of idle connections the warm-up leaves in the client.
    constexpr std::size_t kIdle = 4;
    for (const auto& c : cases) {
        HttpTestServer server;
        auto client = HttpClient::create({.user_agent = "Ostrel/1.0", .total_timeout = 10'000ms});
        ASSERT_TRUE(client) << client.error();
        // Several requests at once leave as many idle connections to reuse.
        std::promise<void> all_in;
        auto released = all_in.get_future().share();
        server.set_handler([released](const RecordedRequest&) {
            ScriptedResponse held = ScriptedResponse::text(200, "ok");
            held.release = released;
            return held;
        });
        std::vector<std::future<Result<ApiResponse>>> warm;
        for (std::size_t i = 0; i < kIdle; ++i) {
            warm.push_back(std::async(std::launch::async, [&] {
                return api_request(**client, server.base_url(), "GET", "/warm", std::nullopt, "t");
            }));
        }
        const bool arrived = server.wait_for_requests(kIdle, 10s);
        // Released before the ASSERT so the held replies finish even when not all requests
        // arrived.
        all_in.set_value();
        ASSERT_TRUE(arrived) << c.method;
        for (auto& answer : warm) ASSERT_TRUE(answer.get()) << c.method;
        // Four warm-up requests must have used four connections.
        ASSERT_EQ(server.connection_count(), kIdle);

        // From now on the server resets the connection of every request.
        server.set_handler([](const RecordedRequest&) {
            ScriptedResponse reset;
            reset.mode = ScriptedResponse::Mode::ResetWithoutAnswer;
            return reset;
        });
        // With every connection reset, GET is sent twice and then fails with kClosedAfterResend;
        // the others are sent once.
        auto response = api_request(**client, server.base_url(), c.method, "/save", "{}", "t");
        ASSERT_FALSE(response) << c.method;
        EXPECT_EQ(response.error(), std::string("Request failed: ") + c.description) << c.method;
        std::size_t arrivals = 0;
        for (const auto& request : server.requests()) arrivals += request.target == "/save";
        EXPECT_EQ(arrivals, c.arrivals) << c.method;
    }
}

TEST_F(RelayTest, AnAnswerCutInsideItsHeadIsAFailure) {
    // Each cut ends the reply inside a head, including a head that follows an interim 100
    // Continue.
    const std::string cuts[] = {
        "HTTP/1.1 200 OK\r\n",
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n",
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Le",
        "HTTP/1.1 100 Continue\r\n\r\n",
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n",
    };
    for (const auto& cut : cuts) {
        ScriptedResponse scripted;
        scripted.raw = cut;
        // The server closes after the bytes, so each cut is a fresh connection.
        scripted.keep_alive = false;  // close after these bytes
        server_.enqueue(scripted);
        // The script is queued once before the loop for GET and again for POST, one reply per
        // request.
        for (const std::string method : {"GET", "POST"}) {
            if (method == "POST") server_.enqueue(scripted);
            auto response = api(method, "/cut", "{}");
            ASSERT_FALSE(response) << testing::PrintToString(cut) << " " << response->status;
            // Both methods fail with kHeadIncomplete.
            EXPECT_EQ(response.error(), std::string("Request failed: ") + ostrel::kHeadIncomplete)
                << testing::PrintToString(cut);
        }
    }
    // Each cut request went out once.
    EXPECT_EQ(server_.request_count(), 2 * std::size(cuts));
}

TEST_F(RelayTest, AnAnswerEndedByClosingTheConnectionIsReadWhole) {
    std::string body;
    // Builds numbered lines until the body passes 300000 bytes.
    for (int i = 0; body.size() < 300'000; ++i) body += "line " + std::to_string(i) + "\n";
    ScriptedResponse scripted = ScriptedResponse::text(200, body, "application/json");
    // With no length, the body ends only at the close; 64 KiB pieces 20 ms apart must be joined
    // into the whole body.
    scripted.close_delimited = true;
    scripted.chunk_bytes = 65'536;
    scripted.chunk_delay = 20ms;
    server_.enqueue(scripted);
    auto response = api("GET", "/stream");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body.size(), body.size());
    EXPECT_EQ(response->body, body);

    // An empty one too: the head alone, then the close.
    ScriptedResponse empty = ScriptedResponse::text(204, "");
    empty.close_delimited = true;
    server_.enqueue(empty);
    auto no_content = api("DELETE", "/item");
    ASSERT_TRUE(no_content) << no_content.error();
    EXPECT_EQ(no_content->status, 204);
    EXPECT_EQ(no_content->body, "");
}

TEST_F(RelayTest, HeaderValuesThatWouldBreakTheRequestAreRefused) {
    // A CR LF inside the token would start a new header, so the request is refused and the error
    // names Authorization.
    auto bad_token = api("GET", "/h", std::nullopt, "abc\r\nX-Injected: 1");
    ASSERT_FALSE(bad_token);
    EXPECT_EQ(bad_token.error(), "Request failed: invalid HTTP header value for Authorization");
    auto bad_secret = admin("GET", "/h", std::nullopt, "s\nX-Injected: 1");
    ASSERT_FALSE(bad_secret);
    EXPECT_EQ(bad_secret.error(), "Request failed: invalid HTTP header value for X-Admin-Secret");
    // A space and CR LF in the path are refused too; only the error prefix is checked.
    auto bad_path = api("GET", "/a b\r\nX-Injected: 1", std::nullopt, "t");
    ASSERT_FALSE(bad_path);
    EXPECT_TRUE(bad_path.error().starts_with("Request failed: ")) << bad_path.error();
    // None of the three refused requests opened a connection.
    EXPECT_EQ(server_.connection_count(), 0u);
}

}  // namespace
