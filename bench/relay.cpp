// Throughput and added latency of the relay against a loopback server:
// 200 sequential and 200 concurrent api_request calls (through the
// dispatcher and the worker threads, as the page makes them), compared with
// the same signed requests made by the curl command-line tool in the same run.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "api_client/relay_command.hpp"
#include "api_client/request_signing.hpp"
#include "main/dispatcher.hpp"
#include "support/http_test_server.hpp"

using Clock = std::chrono::steady_clock;
using ostrel::testing::HttpTestServer;
using ostrel::testing::ScriptedResponse;

namespace {

constexpr int kRequests = 200;
constexpr int kCurlParallel = 16;  // the worker pool's width on most machines

struct Batch {
    std::mutex mutex;
    std::condition_variable done;
    int answered = 0;
    int failed = 0;
};

ostrel::CommandRequest relay_request(Batch& batch, int index) {
    ostrel::CommandRequest request;
    request.name = "api_request";
    request.args = ostrel::Json{{"method", "POST"},
                                {"path", "/v1/answers?n=" + std::to_string(index)},
                                {"body", R"({"question":"How are you?"})"},
                                {"token", "bench-token"}};
    auto finish = [&batch](bool ok) {
        std::lock_guard lock(batch.mutex);
        ++batch.answered;
        if (!ok) ++batch.failed;
        batch.done.notify_all();
    };
    request.responder.resolve = [finish](ostrel::Json value) { finish(value["ok"] == true); };
    request.responder.reject = [finish](std::string) { finish(false); };
    return request;
}

void wait_for(Batch& batch, int count) {
    std::unique_lock lock(batch.mutex);
    batch.done.wait(lock, [&] { return batch.answered >= count; });
}

double relay_sequential(ostrel::ManagedStates& states) {
    Batch batch;
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        ostrel::invoke_handler(relay_request(batch, i), states);
        wait_for(batch, i + 1);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (batch.failed > 0)
        std::fprintf(stderr, "relay: %d sequential requests failed\n", batch.failed);
    return seconds;
}

double relay_concurrent(ostrel::ManagedStates& states) {
    Batch batch;
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) ostrel::invoke_handler(relay_request(batch, i), states);
    wait_for(batch, kRequests);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (batch.failed > 0)
        std::fprintf(stderr, "relay: %d concurrent requests failed\n", batch.failed);
    return seconds;
}

// The same requests from one curl process: a config file with every URL and
// its headers, one transfer after another or several at once.
double curl_run(const std::string& base_url, bool parallel) {
    const auto config = std::filesystem::temp_directory_path() /
                        ("ostrel-bench-relay-" + std::to_string(::getpid()) + ".conf");
    {
        std::ofstream out(config);
        out << "fail-with-body\n";
        for (int i = 0; i < kRequests; ++i) {
            const std::string path = "/v1/answers?n=" + std::to_string(i);
            const auto signature = ostrel::sign_request("POST", path);
            out << "next\nurl = \"" << base_url << path << "\"\noutput = \"/dev/null\"\n"
                << "request = \"POST\"\ndata-raw = \"{\\\"question\\\":\\\"How are you?\\\"}\"\n"
                << "user-agent = \"Ostrel/1.0\"\n"
                << "header = \"Content-Type: application/json\"\n"
                << "header = \"X-App-Signature: " << signature.signature << "\"\n"
                << "header = \"X-App-Timestamp: " << signature.timestamp << "\"\n"
                << "header = \"Authorization: Bearer bench-token\"\n";
        }
    }
    std::string command =
        "curl --silent --show-error --no-progress-meter --config '" + config.string() + "'";
    if (parallel) command += " --parallel --parallel-max " + std::to_string(kCurlParallel);
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::filesystem::remove(config);
    if (status != 0) std::fprintf(stderr, "curl exited with status %d\n", status);
    return seconds;
}

void report(const char* label, double relay_seconds, double curl_seconds) {
    const double relay_rate = kRequests / relay_seconds;
    const double curl_rate = kRequests / curl_seconds;
    const double added_ms = (relay_seconds - curl_seconds) * 1000.0 / kRequests;
    std::printf(
        "%-11s relay %8.1f req/s   curl %8.1f req/s   relay/curl throughput %.2f   "
        "added latency %+.3f ms/request\n",
        label, relay_rate, curl_rate, relay_rate / curl_rate, added_ms);
}

}  // namespace

int main() {
    HttpTestServer server([](const ostrel::testing::RecordedRequest&) {
        return ScriptedResponse::text(200, R"({"answer":"Fine, thanks."})", "application/json");
    });
    auto client = ostrel::HttpClient::create();
    if (!client) {
        std::fprintf(stderr, "could not create the client: %s\n", client.error().c_str());
        return 1;
    }
    ostrel::ScopedRelayTarget target(server.base_url(), **client);
    ostrel::AppState app_state;
    ostrel::PipelineMutex pipeline;
    ostrel::ManagedStates states{app_state, pipeline};

    // Warm-up: connections, worker threads, curl's first start.
    relay_concurrent(states);
    curl_run(server.base_url(), false);

    const double relay_seq = relay_sequential(states);
    const double curl_seq = curl_run(server.base_url(), false);
    const double relay_par = relay_concurrent(states);
    const double curl_par = curl_run(server.base_url(), true);

    std::printf("%d requests each against a loopback server\n", kRequests);
    report("sequential", relay_seq, curl_seq);
    report("concurrent", relay_par, curl_par);
    return 0;
}
