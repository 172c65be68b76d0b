/*
 * Sends WebDriver commands to WebKitWebDriver over HTTP with libcurl. http_request performs one
 * blocking request and gathers the reply body; webdriver_request parses that body as JSON and
 * answers its "value" or an error text. WebDriverSession methods build URLs from the driver's base
 * address and the session id and route every command through webdriver_request. create opens the
 * session and raises its script timeout, the destructor deletes it, and invoke wraps the page's
 * promise-based bridge so its outcome comes back as {ok} or {error}.
 */
#include "webdriver_client.hpp"

#include <curl/curl.h>
#include <glib.h>

namespace ostrel::testing {

namespace {

// libcurl write callback: appends each chunk to the string given as CURLOPT_WRITEDATA. Answering
// size * count tells curl the whole chunk was taken; any other count would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

Result<HttpAnswer> http_request(const std::string& method, const std::string& url,
                                const std::optional<std::string>& body,
                                std::chrono::seconds timeout) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::unexpected(std::string("curl_easy_init failed"));
    HttpAnswer answer;
    // The header list must outlive curl_easy_perform, so it is freed only after the transfer,
    // together with the handle.
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
    // Keeps libcurl from using signals to enforce the timeout, which would otherwise interfere
    // with other threads of the test process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        // The explicit size sends the body as given rather than measuring it up to the first zero
        // byte; the body is borrowed, not copied, and stays alive through curl_easy_perform.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    const CURLcode code = curl_easy_perform(curl);
    // Stays 0 when no response arrived; it is read before cleanup because the handle is gone
    // afterwards.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Only transport failures end here: an HTTP error status is still a successful answer, left
    // for the caller to judge.
    if (code != CURLE_OK) {
        return std::unexpected(std::string("HTTP request failed: ") + curl_easy_strerror(code));
    }
    answer.status = status;
    return answer;
}

Result<Json> webdriver_request(const std::string& method, const std::string& url,
                               const std::optional<Json>& body, std::chrono::seconds timeout) {
    auto answer =
        http_request(method, url, body ? std::optional(body->dump()) : std::nullopt, timeout);
    if (!answer) return std::unexpected("WebDriver request failed: " + answer.error());
    // Parsing without exceptions yields a discarded value for text that is not JSON, which the
    // next check reports together with the raw body.
    Json reply = Json::parse(answer->body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || !reply.contains("value")) {
        return std::unexpected("WebDriver answered " + answer->body);
    }
    // Errors of the driver come with an HTTP error status.
    if (answer->status != 200) return std::unexpected("WebDriver error " + reply["value"].dump());
    return reply["value"];
}

Result<std::unique_ptr<WebDriverSession>> WebDriverSession::create(
    int port, const std::string& binary, const std::vector<std::string>& args) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // The driver launches this binary with these arguments as the browser it drives.
    Json options = {{"binary", binary}, {"args", args}};
    Json capabilities = {
        {"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}};
    auto value = webdriver_request("POST", base + "/session", capabilities);
    if (!value) return std::unexpected(value.error());
    if (!value->contains("sessionId")) return std::unexpected("no session id in " + value->dump());
    const std::string id = (*value)["sessionId"].get<std::string>();
    // A loaded CI machine can take longer than the driver's default 30 s for a script.
    auto timeouts =
        webdriver_request("POST", base + "/session/" + id + "/timeouts", Json{{"script", 90'000}});
    if (!timeouts) return std::unexpected(timeouts.error());
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<WebDriverSession>(new WebDriverSession(base, id));
}

// Best effort: a failed delete is ignored, and the shorter 20 s timeout keeps teardown from
// waiting the default 120 s when the driver is gone.
WebDriverSession::~WebDriverSession() {
    (void)webdriver_request("DELETE", base_ + "/session/" + id_, std::nullopt,
                            std::chrono::seconds(20));
}

Result<Json> WebDriverSession::execute_async(const std::string& script, const Json& args) {
    return webdriver_request("POST", base_ + "/session/" + id_ + "/execute/async",
                             Json{{"script", script}, {"args", args}});
}

Result<Json> WebDriverSession::execute(const std::string& script, const Json& args) {
    return webdriver_request("POST", base_ + "/session/" + id_ + "/execute/sync",
                             Json{{"script", script}, {"args", args}});
}

Result<Json> WebDriverSession::get(const std::string& path) {
    return webdriver_request("GET", base_ + "/session/" + id_ + path, std::nullopt);
}

Result<Json> WebDriverSession::post(const std::string& path, const Json& body) {
    return webdriver_request("POST", base_ + "/session/" + id_ + path, body);
}

Result<std::string> WebDriverSession::find(const std::string& xpath) {
    auto found = post("/element", Json{{"using", "xpath"}, {"value", xpath}});
    if (!found) return std::unexpected(found.error());
    // The reply is an object whose key begins with "element-"; the first such key's value is the
    // reference used in later element URLs.
    for (const auto& [key, value] : found->items()) {
        if (key.starts_with("element-")) return value.get<std::string>();
    }
    return std::unexpected("no element reference in " + found->dump());
}

Status WebDriverSession::click(const std::string& xpath) {
    auto element = find(xpath);
    if (!element) return std::unexpected(element.error());
    auto clicked = post("/element/" + *element + "/click", Json::object());
    if (!clicked) return std::unexpected(clicked.error());
    return {};
}

Status WebDriverSession::type(const std::string& xpath, const std::string& text) {
    auto element = find(xpath);
    if (!element) return std::unexpected(element.error());
    auto typed = post("/element/" + *element + "/value", Json{{"text", text}});
    if (!typed) return std::unexpected(typed.error());
    return {};
}

Result<std::string> WebDriverSession::screenshot() {
    auto shot = get("/screenshot");
    if (!shot) return std::unexpected(shot.error());
    if (!shot->is_string()) return std::unexpected("no screenshot in " + shot->dump());
    gsize size = 0;
    // The decoded buffer belongs to GLib, so it is copied into the string and released with
    // g_free.
    guchar* bytes = g_base64_decode(shot->get<std::string>().c_str(), &size);
    std::string png(reinterpret_cast<const char*>(bytes), size);
    g_free(bytes);
    return png;
}

Json WebDriverSession::invoke(const std::string& cmd, const Json& args) {
    // The script's last argument is the driver's done callback; undefined becomes null so the "ok"
    // key survives JSON serialisation.
    auto result = execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__OSTREL__.invoke(arguments[0], arguments[1])"
        "  .then(v => done({ok: v === undefined ? null : v}), e => done({error: e}));",
        Json::array({cmd, args}));
    // A driver failure becomes {"driver_error": text} rather than a Result, so it never equals an
    // ok or error answer.
    if (!result) return Json{{"driver_error", result.error()}};
    return *result;
}

}  // namespace ostrel::testing
