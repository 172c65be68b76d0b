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

// An address split after its authority: "scheme://authority" in lower case
// (empty when the address has none: about:, data:, blob:, mailto:, a bare
// path) and the rest as written (path, query and fragment).
struct SplitAddress {
    std::string origin;
    std::string_view rest;
};

SplitAddress split_address(std::string_view address) {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    if (address.substr(colon + 1, 2) != "//") return {};
    const auto authority_start = colon + 3;
    const auto authority_end =
        std::min(address.find_first_of("/?#", authority_start), address.size());
    const std::string_view authority =
        address.substr(authority_start, authority_end - authority_start);
    if (authority.empty()) return {};
    return {lower(address.substr(0, authority_start)) + lower(authority),
            address.substr(authority_end)};
}

std::string origin_of(std::string_view address) {
    return split_address(address).origin;
}

}  // namespace

NavigationPolicy::NavigationPolicy(std::vector<std::string> own_origins, std::string page_path)
    : page_path_(std::move(page_path)) {
    for (const auto& origin : own_origins) own_origins_.push_back(lower(origin));
}

NavigationPolicy NavigationPolicy::for_context(const AppContext& context) {
    // The development server answers its root and /index.html with the same
    // document as the asset protocol does.
    std::vector<std::string> origins{context.scheme + "://localhost"};
    if (context.dev_url) origins.push_back(origin_of(*context.dev_url));
    return NavigationPolicy(std::move(origins), "/" + context.window.page);
}

bool NavigationPolicy::is_own_origin(std::string_view address) const {
    const std::string origin = origin_of(address);
    return !origin.empty() &&
           std::find(own_origins_.begin(), own_origins_.end(), origin) != own_origins_.end();
}

bool NavigationPolicy::is_own_document(std::string_view address) const {
    if (!is_own_origin(address)) return false;
    std::string_view rest = split_address(address).rest;
    rest = rest.substr(0, rest.find('#'));
    return rest.empty() || rest == "/" || rest == page_path_;
}

bool NavigationPolicy::is_own_object_url(std::string_view address) const {
    return lower(address.substr(0, 5)) == "blob:" && is_own_origin(address.substr(5));
}

bool NavigationPolicy::replaces_shown_page(const NavigationRequest& request) const {
    // The first load, or a return to the page after something else.
    if (!is_own_document(request.shown)) return false;
    // A reload: the page asked for a fresh document (what the old one
    // started ends with it).
    if (request.kind == NavigationKind::Reload) return false;
    // A fragment of the shown document: the view scrolls, the document stays.
    return !is_fragment_jump(request);
}

bool NavigationPolicy::is_fragment_jump(const NavigationRequest& request) {
    // A form sent to a fragment of the shown document loads a new document.
    const bool form = request.kind == NavigationKind::FormSubmitted ||
                      request.kind == NavigationKind::FormResubmitted ||
                      (!request.method.empty() && request.method != "GET");
    if (form) return false;
    const auto fragment = request.target.find('#');
    if (fragment == std::string_view::npos) return false;
    return request.target.substr(0, fragment) == request.shown.substr(0, request.shown.find('#'));
}

NavigationDecision NavigationPolicy::decide(const NavigationRequest& request) const {
    const bool own = is_own_origin(request.target);
    // The main frame shows the page's document and no other file of its
    // origin (a missing file's error text would replace the whole page). No
    // page gets a second view, not even our own. Once the page is shown, a
    // load of its own address (a dropped link, a script) would replace the
    // running page with a fresh one, unaware of what the old one started.
    if (!request.new_window && is_own_document(request.target)) {
        return replaces_shown_page(request) ? NavigationDecision::Refuse
                                            : NavigationDecision::Allow;
    }
    // The page's own object URL (a download link of an export) is saved,
    // never loaded: an address that names no object would otherwise leave an
    // empty view in place of the page.
    if (!request.new_window && is_own_object_url(request.target)) {
        return NavigationDecision::Download;
    }
    // A link the user followed out of the page opens in the browser; one to
    // another file of the page's origin is refused.
    const bool followed_by_user =
        request.user_gesture && (request.kind == NavigationKind::LinkClicked || request.new_window);
    if (!own && followed_by_user && check_openable_address(request.target)) {
        return NavigationDecision::OpenExternally;
    }
    return NavigationDecision::Refuse;
}

DocumentDecision NavigationPolicy::decide_document(std::string_view address) const {
    if (is_own_document(address)) return DocumentDecision::Show;
    if (is_own_object_url(address)) return DocumentDecision::Save;
    return DocumentDecision::Refuse;
}

}  // namespace ostrel::shell
