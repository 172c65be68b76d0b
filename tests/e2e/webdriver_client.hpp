#pragma once
// A small WebDriver client for WebKitWebDriver: one session that drives the
// application's web view.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/app_handle.hpp"

namespace ostrel::testing {

class WebDriverSession {
public:
    // Creates a session on the driver at port that starts binary with args.
    static Result<std::unique_ptr<WebDriverSession>> create(int port, const std::string& binary,
                                                            const std::vector<std::string>& args);
    ~WebDriverSession();

    // Runs an asynchronous script (its last argument is the callback) and
    // returns what it passed to the callback.
    Result<Json> execute_async(const std::string& script, const Json& args = Json::array());
    Result<Json> execute(const std::string& script, const Json& args = Json::array());
    Result<Json> get(const std::string& path);
    Result<Json> post(const std::string& path, const Json& body);

    // The first element an XPath expression finds (its WebDriver reference).
    Result<std::string> find(const std::string& xpath);
    // Clicks it, or types into it, as a user would (trusted events).
    Status click(const std::string& xpath);
    Status type(const std::string& xpath, const std::string& text);
    // The web view's picture as PNG bytes.
    Result<std::string> screenshot();

    // Calls window.__OSTREL__.invoke(cmd, args) in the page: {"ok": value}
    // or {"error": text}.
    Json invoke(const std::string& cmd, const Json& args = Json::object());
    const std::string& id() const { return id_; }

private:
    WebDriverSession(std::string base, std::string id)
        : base_(std::move(base)), id_(std::move(id)) {}
    std::string base_;
    std::string id_;
};

struct HttpAnswer {
    long status = 0;
    std::string body;
};

// One HTTP request with a JSON content type (and body, when given).
Result<HttpAnswer> http_request(const std::string& method, const std::string& url,
                                const std::optional<std::string>& body,
                                std::chrono::seconds timeout = std::chrono::seconds(30));

// Sends one request to the driver; the reply's "value", or its error text.
Result<Json> webdriver_request(const std::string& method, const std::string& url,
                               const std::optional<Json>& body,
                               std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace ostrel::testing
