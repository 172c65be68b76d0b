/*
 * Relays a request to a server and reports what it answers. relay upper-cases the method, signs
 * the method and path, and refuses methods outside the given list or paths not starting with "/".
 * It then builds an HttpRequest carrying the signature, the timestamp and the credential headers,
 * and hands it to the HttpClient with a callback that turns the HttpResult into an ApiResponse.
 * api_request and admin_request differ only in their method list and their credentials (a bearer
 * token or the admin secret). The blocking overloads wrap the callback forms in wait_for, which
 * waits on a promise until done runs.
 */
#include "api_client/relay.hpp"

#include <algorithm>
#include <array>
#include <future>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "api_client/request_signing.hpp"
#include "main/unicode_text.hpp"

namespace ostrel {
namespace {

// Compared with the method after to_upper_unicode, so "post" passes as "POST"; a name outside the
// list is refused before anything is sent.
constexpr std::array<std::string_view, 5> kApiMethods = {"GET", "PUT", "POST", "PATCH", "DELETE"};
// The administrative calls have no PUT or PATCH, so admin_request with "put" answers "Unsupported
// method: put".
constexpr std::array<std::string_view, 3> kAdminMethods = {"GET", "POST", "DELETE"};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// credentials is taken by value so that its headers can be moved into the request.
void relay(HttpClient& client, std::string_view base_url, const std::string& method,
           const std::string& path, const std::optional<std::string>& body,
           std::span<const std::string_view> allowed, HeaderList credentials, RelayDone done) {
    std::string url = std::string(base_url) + path;
    const std::string upper = to_upper_unicode(method);
    // Signed before the method is tested: a refused method is signed too.
    const RequestSignature signature = sign_request(upper, path);
    if (std::find(allowed.begin(), allowed.end(), upper) == allowed.end()) {
        // A refusal calls done at once on the caller's thread, and the text carries the method as
        // the caller wrote it, not upper-cased.
        return done(std::unexpected("Unsupported method: " + method));
    }
    // The path is appended to the base as it stands: anything but "/" first
    // would let it change the host (for example "@other.host/x") and carry
    // the signature and the credentials there.
    if (!path.starts_with('/')) {
        return done(std::unexpected("Request failed: path must begin with /"));
    }

    HttpRequest request;
    request.method = upper;
    request.url = std::move(url);
    // The fixed headers come first and the credential headers follow them, in the order the
    // credential list gives.
    request.headers = {
        {"Content-Type", "application/json"},
        {"X-App-Signature", signature.signature},
        {"X-App-Timestamp", signature.timestamp},
    };
    for (auto& header : credentials) request.headers.push_back(std::move(header));
    // An empty body is treated like no body, so request.body is left unset.
    if (body && !body->empty()) request.body = *body;

    client.start(std::move(request), [done = std::move(done)](HttpResult response) {
        if (!response) {
            // Only a failure at the Read stage is labelled "Read failed"; every other stage reads
            // "Request failed".
            const bool read = response.error().stage == HttpFailure::Stage::Read;
            return done(std::unexpected((read ? "Read failed: " : "Request failed: ") +
                                        response.error().description));
        }
        ApiResponse answer;
        // status is narrowed to 16 bits, while ok tests the full value: 204 gives ok true and 404
        // gives ok false.
        answer.status = static_cast<std::uint16_t>(response->status);
        answer.ok = response->status >= 200 && response->status <= 299;
        // Well-formed text, the usual case, is kept as it came instead of copied.
        answer.body = is_valid_utf8(response->body) ? std::move(response->body)
                                                    : decode_utf8_lossy(response->body);
        done(std::move(answer));
    });
}

// An absent or empty token adds no header at all, so the request goes out without Authorization.
HeaderList bearer(const std::optional<std::string>& token) {
    HeaderList credentials;
    if (token && !token->empty()) credentials.emplace_back("Authorization", "Bearer " + *token);
    return credentials;
}

HeaderList admin_secret_header(const std::string& admin_secret) {
    // Always one header, sent even when the secret is empty, unlike the bearer token.
    return {{"X-Admin-Secret", admin_secret}};
}

// Starts a relay with a done function and waits for what it gets.
template <typename Start>
Result<ApiResponse> wait_for(Start start) {
    // Held through a shared_ptr because std::function needs a copyable callable and a promise can
    // only be moved.
    auto answer = std::make_shared<std::promise<Result<ApiResponse>>>();
    auto arrived = answer->get_future();
    start([answer](Result<ApiResponse> result) { answer->set_value(std::move(result)); });
    // Blocks until done has run; a refused request has already called done inside start, so get
    // returns at once.
    return arrived.get();
}

}  // namespace

Json ApiResponse::to_json() const& {
    // Copies the whole response and moves out of the copy, so both forms build the JSON the same
    // way.
    return ApiResponse(*this).to_json();
}

Json ApiResponse::to_json() && {
    Json json = Json::object();
    json["status"] = status;
    json["body"] = std::move(body);
    json["ok"] = ok;
    return json;
}

void api_request(HttpClient& client, std::string_view base_url, const std::string& method,
                 const std::string& path, const std::optional<std::string>& body,
                 const std::optional<std::string>& token, RelayDone done) {
    relay(client, base_url, method, path, body, kApiMethods, bearer(token), std::move(done));
}

void admin_request(HttpClient& client, std::string_view base_url, const std::string& method,
                   const std::string& path, const std::optional<std::string>& body,
                   const std::string& admin_secret, RelayDone done) {
    relay(client, base_url, method, path, body, kAdminMethods, admin_secret_header(admin_secret),
          std::move(done));
}

Result<ApiResponse> api_request(HttpClient& client, std::string_view base_url,
                                const std::string& method, const std::string& path,
                                const std::optional<std::string>& body,
                                const std::optional<std::string>& token) {
    return wait_for([&](RelayDone done) {
        api_request(client, base_url, method, path, body, token, std::move(done));
    });
}

Result<ApiResponse> admin_request(HttpClient& client, std::string_view base_url,
                                  const std::string& method, const std::string& path,
                                  const std::optional<std::string>& body,
                                  const std::string& admin_secret) {
    return wait_for([&](RelayDone done) {
        admin_request(client, base_url, method, path, body, admin_secret, std::move(done));
    });
}

}  // namespace ostrel
