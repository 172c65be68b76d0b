#pragma once
// The AI server stand-in of tests/fixtures/ai_server, run as a child process
// on a free loopback port with this build's signing keys, and its control API.

#include <filesystem>
#include <memory>
#include <string>

#include "main/app_handle.hpp"
#include "support/child_process.hpp"

namespace ostrel::testing {

class AiServer {
public:
    // Starts the server; its output goes to output_file.
    static Result<std::unique_ptr<AiServer>> start(const std::filesystem::path& output_file);

    // "http://127.0.0.1:<port>"
    const std::string& url() const { return url_; }
    // Every request so far (see the fixture's README for the record's fields).
    Json requests() const;
    // The requests with this method and path (query included).
    Json requests_to(const std::string& method, const std::string& path) const;
    // A call of the control API (/__control/<what>); its JSON answer.
    Result<Json> control(const std::string& method, const std::string& what,
                         const Json& body = Json::object()) const;

private:
    std::unique_ptr<ChildProcess> process_;
    std::string url_;
};

}  // namespace ostrel::testing
