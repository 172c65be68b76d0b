#pragma once
// The relay of the page's requests to the AI server: api_request for the
// user's calls, admin_request for administrative ones. Each request is signed,
// sent through an HttpClient, and answered with status, body and success flag;
// any HTTP status is an answer, only a failure to send or to read is an error
// (an answer larger than the client accepts is a failure to read).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/http_client.hpp"
#include "main/app_handle.hpp"

namespace ostrel {

struct ApiResponse {
    std::uint16_t status = 0;
    std::string body;  // decoded as UTF-8, invalid bytes replaced by U+FFFD
    bool ok = false;   // status 200 to 299

    // {"status":…,"body":…,"ok":…} in this key order; the second form moves
    // the body into the JSON value instead of copying it.
    Json to_json() const&;
    Json to_json() &&;
};

using RelayDone = std::function<void(Result<ApiResponse>)>;

// Methods in any letter case; path is appended to base_url unchanged and must
// begin with "/". body is sent when present and not empty; token becomes
// "Authorization: Bearer {token}" when present and not empty. Signs the
// request, hands it to the client and returns at once; done gets the answer
// once, on a worker of the task runtime, or at once on the caller's thread
// when the request is refused before it is sent.
void api_request(HttpClient& client, std::string_view base_url, const std::string& method,
                 const std::string& path, const std::optional<std::string>& body,
                 const std::optional<std::string>& token, RelayDone done);

// Like api_request, with fewer methods and the administrative secret sent as
// "X-Admin-Secret" (also when empty) in place of a bearer token.
void admin_request(HttpClient& client, std::string_view base_url, const std::string& method,
                   const std::string& path, const std::optional<std::string>& body,
                   const std::string& admin_secret, RelayDone done);

// The same, waiting for the answer.
Result<ApiResponse> api_request(HttpClient& client, std::string_view base_url,
                                const std::string& method, const std::string& path,
                                const std::optional<std::string>& body,
                                const std::optional<std::string>& token);
Result<ApiResponse> admin_request(HttpClient& client, std::string_view base_url,
                                  const std::string& method, const std::string& path,
                                  const std::optional<std::string>& body,
                                  const std::string& admin_secret);

}  // namespace ostrel
