#include "shell/navigation_policy.hpp"

#include <algorithm>
#include <cctype>

#include "shell/opener.hpp"

namespace ostrel::shell {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// "scheme://authority" of an address in lower case, or nothing when it has no
// authority part (about:, data:, blob:, mailto:, a bare path).
std::string origin_of(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    if (address.substr(colon + 1, 2) != "//") return {};
    const auto authority_start = colon + 3;
    const auto authority_end = address.find_first_of("/?#", authority_start);
    const std::string_view authority = address.substr(
        authority_start, authority_end == std::string_view::npos ? std::string_view::npos
                                                                 : authority_end - authority_start);
    if (authority.empty()) return {};
    return lower(address.substr(0, authority_start)) + lower(authority);
}

}  // namespace

NavigationPolicy::NavigationPolicy(std::vector<std::string> own_origins) {
    for (const auto& origin : own_origins) own_origins_.push_back(lower(origin));
}

NavigationPolicy NavigationPolicy::for_context(const AppContext& context) {
    std::vector<std::string> origins{context.scheme + "://localhost"};
    if (context.dev_url) origins.push_back(origin_of(*context.dev_url));
    return NavigationPolicy(std::move(origins));
}

bool NavigationPolicy::is_own_page(std::string_view address) const {
    const std::string origin = origin_of(address);
    return !origin.empty() &&
           std::find(own_origins_.begin(), own_origins_.end(), origin) != own_origins_.end();
}

bool NavigationPolicy::is_own_object_url(std::string_view address) const {
    return lower(address.substr(0, 5)) == "blob:" && is_own_page(address.substr(5));
}

NavigationDecision NavigationPolicy::decide(const NavigationRequest& request) const {
    const bool own = is_own_page(request.target);
    // No page gets a second view, not even our own.
    if (!request.new_window && own) return NavigationDecision::Allow;
    // A download link of the page's own object URL loads it (and is saved,
    // see decide_document).
    if (!request.new_window && is_own_object_url(request.target)) return NavigationDecision::Allow;
    // A link the user followed out of the page opens in the browser.
    const bool followed_by_user =
        request.user_gesture && (request.kind == NavigationKind::LinkClicked || request.new_window);
    if (!own && followed_by_user && check_openable_address(request.target)) {
        return NavigationDecision::OpenExternally;
    }
    return NavigationDecision::Refuse;
}

DocumentDecision NavigationPolicy::decide_document(std::string_view address) const {
    if (is_own_page(address)) return DocumentDecision::Show;
    if (is_own_object_url(address)) return DocumentDecision::Save;
    return DocumentDecision::Refuse;
}

}  // namespace ostrel::shell
