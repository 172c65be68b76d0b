/*
 * Starts the AI server fixture under node on a port it picks, learns that port from the first line
 * of the fixture's output, and then reaches its control API over HTTP. start must succeed first,
 * since control, requests and requests_to all build on url_. requests_to filters the list that
 * requests returns.
 */
#include "ai_server.hpp"

#include <chrono>
#include <regex>

#include "support/temp_data_home.hpp"
#include "webdriver_client.hpp"

namespace ostrel::testing {

using namespace std::chrono_literals;

Result<std::unique_ptr<AiServer>> AiServer::start(const std::filesystem::path& output_file) {
    auto server = std::unique_ptr<AiServer>(new AiServer());
    // Port 0 lets the fixture choose a free port, which it prints as its first output line.
    server->process_ = ChildProcess::start(
        {OSTREL_NODE, std::string(OSTREL_SOURCE_DIR) + "/tests/fixtures/ai_server/server.mjs",
         "--port", "0", "--native-key", OSTREL_REQUEST_SIGNING_KEY, "--page-key",
         OSTREL_PAGE_SIGNING_KEY},
        {}, output_file);
    if (!server->process_) return std::unexpected(std::string("cannot start node"));
    // The first line of its output is the port.
    std::smatch port;
    const std::regex first_line(R"(^(\d+)\n)");
    std::string output;
    const bool started = wait_until(
        [&] {
            output = read_file(output_file);
            return std::regex_search(output, port, first_line) || !server->process_->running();
        },
        20s);
    // started is also true when the process ended, so an empty match is what tells an early exit
    // from a real start.
    if (!started || port.empty()) {
        return std::unexpected("the AI server fixture did not start: " + output);
    }
    server->url_ = "http://127.0.0.1:" + port[1].str();
    return server;
}

Result<Json> AiServer::control(const std::string& method, const std::string& what,
                               const Json& body) const {
    auto answer = http_request(method, url_ + "/__control/" + what, body.dump());
    if (!answer) return std::unexpected(answer.error());
    Json json = Json::parse(answer->body, nullptr, false);
    // A non-200 status and a body that is not JSON both become an error that carries the status
    // and the raw body.
    if (answer->status != 200 || json.is_discarded()) {
        return std::unexpected("control " + what + " answered " + std::to_string(answer->status) +
                               ": " + answer->body);
    }
    return json;
}

Json AiServer::requests() const {
    // Any failure of the control call yields an empty array, so callers see no requests rather
    // than an error.
    return control("GET", "requests").value_or(Json::array());
}

Json AiServer::requests_to(const std::string& method, const std::string& path) const {
    Json matching = Json::array();
    for (const auto& r : requests()) {
        // The path is compared whole, so any query string must match exactly too.
        if (r["method"] == method && r["path"] == path) matching.push_back(r);
    }
    return matching;
}

}  // namespace ostrel::testing
