// The relay against a loopback server, through the dispatcher as the page
// calls it, compared with the curl command-line tool in the same run:
// - the median added latency of one request (sequential POSTs, each timed
//   alone, against curl's own time for the same signed requests);
// - the throughput of 200 sequential and 200 concurrent requests;
// - 200 concurrent requests of which 50 hang on the server: how long the 150
//   others take, against 150 requests alone;
// - the connections each burst of 200 concurrent requests opens, and those
//   still open once the bursts are over;
// - small requests sent every few milliseconds while answers of 12 MiB and
//   16 MiB (the largest the relay accepts) arrive beside them: their median
//   time against the same requests alone;
// - over HTTPS, three requests sent while an earlier request's TLS handshake
//   stalls (the server never answers it): their median time against the same
//   rounds with no stall.
// The goal of the last two is at most twice the time alone; the program exits
// with status 1 when one is missed.
//
// Every answer is serialised as the shell's bridge does before it hands it
// to the page, so that the work after an answer arrives counts too.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api_client/relay_command.hpp"
#include "api_client/request_signing.hpp"
#include "main/dispatcher.hpp"
#include "support/http_test_server.hpp"
#include "support/tls_test_front.hpp"

using Clock = std::chrono::steady_clock;
using ostrel::testing::HttpTestServer;
using ostrel::testing::ScriptedResponse;
using ostrel::testing::TlsTestFront;

namespace {

constexpr int kRequests = 200;
constexpr int kHanging = 50;
constexpr int kCurlParallel = 16;
constexpr std::chrono::milliseconds kHangTime{3000};
constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kLargeSizes[] = {12 * kMiB, 16 * kMiB};
constexpr int kLargeRounds = 3;
// Small requests go out at this pace, whether or not earlier ones are answered.
constexpr std::chrono::milliseconds kSmallEvery{5};
constexpr int kIdleSmallRequests = 200;
constexpr double kLargeGoal = 2.0;
// Rounds of requests beside a stalled handshake, each with a new client, and
// the requests timed in each.
constexpr int kHandshakeRounds = 20;
constexpr int kBesideHandshake = 3;
constexpr double kHandshakeGoal = 2.0;

// Relay calls made so far.
std::atomic<int> g_calls = 0;

// What the shell's bridge does with an answer before the page gets it.
std::size_t serialise_as_bridge(const ostrel::Json& value) {
    return value.dump(-1, ' ', false, ostrel::Json::error_handler_t::replace).size();
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Answers of one batch of relay calls, counted as they arrive.
struct Batch {
    std::mutex mutex;
    std::condition_variable done;
    int answered = 0;
    int failed = 0;
    Clock::time_point last_answer;
};

// A POST with a small body, or a GET without one.
ostrel::CommandRequest relay_request(Batch& batch, const std::string& path, bool post = true) {
    ostrel::CommandRequest request;
    request.name = "api_request";
    ostrel::Json args{{"method", post ? "POST" : "GET"}, {"path", path}};
    if (post) {
        args["body"] = R"({"question":"How are you?"})";
        args["token"] = "bench-token";
    }
    request.args = std::move(args);
    auto finish = [&batch](bool ok) {
        std::lock_guard lock(batch.mutex);
        ++batch.answered;
        if (!ok) ++batch.failed;
        batch.last_answer = Clock::now();
        batch.done.notify_all();
    };
    request.responder.resolve = [finish](ostrel::Json value) {
        serialise_as_bridge(value);
        finish(value["ok"] == true);
    };
    request.responder.reject = [finish](std::string) { finish(false); };
    ++g_calls;
    return request;
}

std::string answer_path(int index) {
    return "/v1/answers?n=" + std::to_string(index);
}

void wait_for(Batch& batch, int count) {
    std::unique_lock lock(batch.mutex);
    batch.done.wait(lock, [&] { return batch.answered >= count; });
}

void report_failures(const char* what, const Batch& batch) {
    if (batch.failed > 0)
        std::fprintf(stderr, "relay: %d %s requests failed\n", batch.failed, what);
}

// Each request's time from the call to its answer, one after another.
std::vector<double> relay_sequential(ostrel::ManagedStates& states, double& total_seconds) {
    Batch batch;
    std::vector<double> times;
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        const auto sent = Clock::now();
        ostrel::invoke_handler(relay_request(batch, answer_path(i)), states);
        wait_for(batch, i + 1);
        std::lock_guard lock(batch.mutex);
        times.push_back(std::chrono::duration<double>(batch.last_answer - sent).count());
    }
    total_seconds = seconds_since(start);
    report_failures("sequential", batch);
    return times;
}

double relay_concurrent(ostrel::ManagedStates& states) {
    Batch batch;
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        ostrel::invoke_handler(relay_request(batch, answer_path(i)), states);
    }
    wait_for(batch, kRequests);
    const double seconds = seconds_since(start);
    report_failures("concurrent", batch);
    return seconds;
}

// Seconds until the answering requests are all answered, with hanging ones
// sent among them (every fourth request, while they last).
double relay_with_hanging(ostrel::ManagedStates& states, int answering, int hanging) {
    Batch quick;
    Batch slow;
    const auto start = Clock::now();
    for (int i = 0, sent_hanging = 0; i < answering + hanging; ++i) {
        if (sent_hanging < hanging && i % 4 == 0) {
            ostrel::invoke_handler(relay_request(slow, "/v1/hang?n=" + std::to_string(i)), states);
            ++sent_hanging;
        } else {
            ostrel::invoke_handler(relay_request(quick, answer_path(i)), states);
        }
    }
    wait_for(quick, answering);
    const double seconds = seconds_since(start);
    wait_for(slow, hanging);
    report_failures("answering", quick);
    report_failures("hanging", slow);
    return seconds;
}

// The same requests from one curl process: a config file with every URL and
// its headers, one transfer after another or several at once. Gives each
// transfer's own time, as curl measures it, and the whole run's.
std::vector<double> curl_run(const std::string& base_url, bool parallel, double& total_seconds) {
    const auto dir = std::filesystem::temp_directory_path();
    const auto stem = "ostrel-bench-relay-" + std::to_string(::getpid());
    const auto config = dir / (stem + ".conf");
    const auto times_file = dir / (stem + ".times");
    {
        std::ofstream out(config);
        out << "fail-with-body\n";
        for (int i = 0; i < kRequests; ++i) {
            const std::string path = answer_path(i);
            const auto signature = ostrel::sign_request("POST", path);
            out << "next\nurl = \"" << base_url << path << "\"\noutput = \"/dev/null\"\n"
                << "write-out = \"%{time_total}\\n\"\n"
                << "request = \"POST\"\ndata-raw = \"{\\\"question\\\":\\\"How are you?\\\"}\"\n"
                << "user-agent = \"Ostrel/1.0\"\n"
                << "header = \"Content-Type: application/json\"\n"
                << "header = \"X-App-Signature: " << signature.signature << "\"\n"
                << "header = \"X-App-Timestamp: " << signature.timestamp << "\"\n"
                << "header = \"Authorization: Bearer bench-token\"\n";
        }
    }
    std::string command = "curl --silent --show-error --no-progress-meter --config '" +
                          config.string() + "' > '" + times_file.string() + "'";
    if (parallel) command += " --parallel --parallel-max " + std::to_string(kCurlParallel);
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    total_seconds = seconds_since(start);
    if (status != 0) std::fprintf(stderr, "curl exited with status %d\n", status);

    std::vector<double> times;
    std::ifstream in(times_file);
    for (double value; in >> value;) times.push_back(value);
    std::filesystem::remove(config);
    std::filesystem::remove(times_file);
    return times;
}

// Small requests sent one every kSmallEvery while more() holds (and at least
// once), each timed from its call to its answer.
struct Paced {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<double> seconds;
    int failed = 0;
};

std::vector<double> paced_small_requests(ostrel::ManagedStates& states,
                                         const std::function<bool(int sent)>& more) {
    auto paced = std::make_shared<Paced>();
    int sent = 0;
    do {
        ostrel::CommandRequest request;
        request.name = "api_request";
        request.args = ostrel::Json{{"method", "GET"}, {"path", "/v1/health"}};
        const auto start = Clock::now();
        auto finish = [paced, start](bool ok) {
            const double seconds = seconds_since(start);
            std::lock_guard lock(paced->mutex);
            paced->seconds.push_back(seconds);
            if (!ok) ++paced->failed;
            paced->done.notify_all();
        };
        request.responder.resolve = [finish](ostrel::Json value) {
            serialise_as_bridge(value);
            finish(value["ok"] == true);
        };
        request.responder.reject = [finish](std::string) { finish(false); };
        ++g_calls;
        ostrel::invoke_handler(std::move(request), states);
        ++sent;
        std::this_thread::sleep_until(start + kSmallEvery);
    } while (more(sent));
    std::unique_lock lock(paced->mutex);
    paced->done.wait(lock, [&] { return static_cast<int>(paced->seconds.size()) == sent; });
    if (paced->failed > 0) std::fprintf(stderr, "relay: %d small requests failed\n", paced->failed);
    return paced->seconds;
}

// Answers of 12 MiB and 16 MiB at once, kLargeRounds times, with small
// requests beside them until both have been answered.
std::vector<double> small_beside_large(ostrel::ManagedStates& states, double& large_seconds) {
    std::vector<double> all;
    const auto start = Clock::now();
    for (int round = 0; round < kLargeRounds; ++round) {
        Batch large;
        for (std::size_t index = 0; index < std::size(kLargeSizes); ++index) {
            ostrel::invoke_handler(
                relay_request(large, "/v1/large/" + std::to_string(index), false), states);
        }
        const int count = static_cast<int>(std::size(kLargeSizes));
        auto beside = paced_small_requests(states, [&](int) {
            std::lock_guard lock(large.mutex);
            return large.answered < count;
        });
        report_failures("large", large);
        all.insert(all.end(), beside.begin(), beside.end());
    }
    large_seconds = seconds_since(start) / kLargeRounds;
    return all;
}

struct HandshakeRounds {
    std::vector<double> seconds;  // each timed request's, from its call to its answer
    int first_failed = 0;         // first requests that failed
    std::string first_error;      // how the last of those failed
};

// Rounds over HTTPS, each with a client of its own (so no connection is open
// yet): a first request, and once its connection has been accepted, the
// timed requests, one every kSmallEvery. With stall, the server never answers
// the first connection's handshake, and drops it once the timed requests are
// answered.
HandshakeRounds beside_handshake(ostrel::ManagedStates& states, const HttpTestServer& server,
                                 bool stall) {
    TlsTestFront front(server.port());
    HandshakeRounds rounds;
    for (int round = 0; round < kHandshakeRounds; ++round) {
        auto client = ostrel::HttpClient::create({.ca_file = front.certificate_file().string()});
        if (!client) {
            std::fprintf(stderr, "could not create the client: %s\n", client.error().c_str());
            std::exit(1);
        }
        ostrel::ScopedRelayTarget target(front.base_url(), **client);
        if (stall) front.silence_next(1);
        const std::size_t connections = front.connection_count();

        auto first = std::make_shared<std::promise<std::string>>();
        ostrel::CommandRequest request;
        request.name = "api_request";
        request.args = ostrel::Json{{"method", "GET"}, {"path", "/v1/health"}};
        request.responder.resolve = [first](ostrel::Json) { first->set_value({}); };
        request.responder.reject = [first](std::string error) { first->set_value(error); };
        ++g_calls;
        ostrel::invoke_handler(std::move(request), states);
        front.wait_for_connections(connections + 1, std::chrono::seconds(30));

        auto timed = paced_small_requests(states, [](int sent) { return sent < kBesideHandshake; });
        rounds.seconds.insert(rounds.seconds.end(), timed.begin(), timed.end());

        front.close_silent();
        const std::string error = first->get_future().get();
        if (!error.empty()) {
            ++rounds.first_failed;
            rounds.first_error = error;
        }
    }
    return rounds;
}

// A JSON text of about size bytes, with letters beyond ASCII and characters
// that JSON escapes, as an answer of the AI server might hold.
std::string large_body(std::size_t size) {
    const std::string item = R"({"line":"Grüße, \"quoted\" – naïve café ✓ 0123456789"})";
    std::string body = "[" + item;
    body.reserve(size + item.size());
    while (body.size() + item.size() + 3 < size) body += ",\n" + item;
    body += "]";
    return body;
}

// The server's open connections once they no longer change.
std::size_t settled_open_connections(const HttpTestServer& server) {
    std::size_t last = server.open_connection_count();
    for (int still = 0, tries = 0; still < 4 && tries < 60; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t now = server.open_connection_count();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    return last;
}

void report_throughput(const char* label, double relay_seconds, double curl_seconds) {
    const double relay_rate = kRequests / relay_seconds;
    const double curl_rate = kRequests / curl_seconds;
    std::printf("%-11s relay %8.1f req/s   curl %8.1f req/s   relay/curl throughput %.2f\n", label,
                relay_rate, curl_rate, relay_rate / curl_rate);
}

}  // namespace

int main() {
    std::vector<std::string> large_bodies;
    for (std::size_t size : kLargeSizes) large_bodies.push_back(large_body(size));
    HttpTestServer server([&large_bodies](const ostrel::testing::RecordedRequest& request) {
        if (request.target.starts_with("/v1/large/")) {
            const std::size_t index = std::stoul(request.target.substr(10));
            return ScriptedResponse::text(200, large_bodies.at(index), "application/json");
        }
        ScriptedResponse response =
            ScriptedResponse::text(200, R"({"answer":"Fine, thanks."})", "application/json");
        if (request.target.starts_with("/v1/hang")) response.delay = kHangTime;
        return response;
    });
    auto client = ostrel::HttpClient::create();
    if (!client) {
        std::fprintf(stderr, "could not create the client: %s\n", client.error().c_str());
        return 1;
    }
    ostrel::AppState app_state;
    ostrel::PipelineMutex pipeline;
    ostrel::ManagedStates states{app_state, pipeline};
    auto target = std::make_unique<ostrel::ScopedRelayTarget>(server.base_url(), **client);

    // New connections of each burst of concurrent requests.
    std::vector<std::size_t> burst_connections;
    auto burst = [&] {
        const std::size_t before = server.connection_count();
        const double seconds = relay_concurrent(states);
        burst_connections.push_back(server.connection_count() - before);
        return seconds;
    };

    // Warm-up: connections, threads, curl's first start.
    burst();
    double ignored = 0;
    curl_run(server.base_url(), false, ignored);

    double relay_seq = 0;
    double curl_seq = 0;
    double curl_par = 0;
    const std::vector<double> relay_times = relay_sequential(states, relay_seq);
    const std::vector<double> curl_times = curl_run(server.base_url(), false, curl_seq);
    const double relay_par = burst();
    curl_run(server.base_url(), true, curl_par);
    burst();

    const double relay_median_ms = median(relay_times) * 1000.0;
    const double curl_median_ms = median(curl_times) * 1000.0;
    std::printf("%d requests each against a loopback server\n", kRequests);
    std::printf("latency     relay median %.3f ms   curl median %.3f ms   added %+.3f ms/request\n",
                relay_median_ms, curl_median_ms, relay_median_ms - curl_median_ms);
    report_throughput("sequential", relay_seq, curl_seq);
    report_throughput("concurrent", relay_par, curl_par);

    const int answering = kRequests - kHanging;
    const double alone = relay_with_hanging(states, answering, 0);
    const double beside_hanging = relay_with_hanging(states, answering, kHanging);
    std::printf(
        "hanging     %d answering requests: alone %.3f s   beside %d hanging (held %.1f s) %.3f s"
        "   ratio %.2f\n",
        answering, alone, kHanging, kHangTime.count() / 1000.0, beside_hanging,
        beside_hanging / alone);

    std::printf("connections new per burst of %d concurrent requests:", kRequests);
    for (std::size_t count : burst_connections) std::printf(" %zu", count);
    std::printf("   open after %d requests: %zu\n", g_calls.load(),
                settled_open_connections(server));

    const auto idle =
        paced_small_requests(states, [](int sent) { return sent < kIdleSmallRequests; });
    double large_seconds = 0;
    const auto beside_large = small_beside_large(states, large_seconds);
    const double idle_ms = median(idle) * 1000.0;
    const double beside_ms = median(beside_large) * 1000.0;
    const double large_ratio = beside_ms / idle_ms;
    const double worst_ms =
        beside_large.empty() ? 0.0
                             : *std::max_element(beside_large.begin(), beside_large.end()) * 1000.0;
    std::printf(
        "large       small requests every %lld ms: alone median %.3f ms   beside 12 MiB + 16 MiB "
        "answers (%.2f s a round, %zu requests) median %.3f ms, longest %.1f ms   ratio %.2f   "
        "goal <= %.1f: %s\n",
        static_cast<long long>(kSmallEvery.count()), idle_ms, large_seconds, beside_large.size(),
        beside_ms, worst_ms, large_ratio, kLargeGoal, large_ratio <= kLargeGoal ? "met" : "MISSED");

    // The rounds over HTTPS point the relay at clients of their own.
    target.reset();
    const HandshakeRounds unstalled = beside_handshake(states, server, false);
    const HandshakeRounds stalled = beside_handshake(states, server, true);
    const double unstalled_ms = median(unstalled.seconds) * 1000.0;
    const double stalled_ms = median(stalled.seconds) * 1000.0;
    const double stalled_worst_ms =
        stalled.seconds.empty()
            ? 0.0
            : *std::max_element(stalled.seconds.begin(), stalled.seconds.end()) * 1000.0;
    const double handshake_ratio = stalled_ms / unstalled_ms;
    std::printf(
        "handshake   %d requests over HTTPS in each of %d rounds: no stall median %.3f ms   beside "
        "a stalled handshake median %.3f ms, longest %.1f ms   ratio %.2f   goal <= %.1f: %s\n",
        kBesideHandshake, kHandshakeRounds, unstalled_ms, stalled_ms, stalled_worst_ms,
        handshake_ratio, kHandshakeGoal, handshake_ratio <= kHandshakeGoal ? "met" : "MISSED");
    std::printf("            stalled first requests failed: %d of %d (%s)\n", stalled.first_failed,
                kHandshakeRounds, stalled.first_error.c_str());
    if (unstalled.first_failed > 0) {
        std::fprintf(stderr, "relay: %d first requests over HTTPS failed with no stall: %s\n",
                     unstalled.first_failed, unstalled.first_error.c_str());
    }
    const bool met = large_ratio <= kLargeGoal && handshake_ratio <= kHandshakeGoal;
    return met ? 0 : 1;
}
