/*
 * Turns WebKit's policy and window requests into NavigationRequest values, asks the
 * NavigationPolicy for a decision and applies it. Navigation and new-window decisions go through
 * decide_action, which opens addresses sent outside and logs refusals; decide_navigation then
 * tells WebKit to load, download or ignore. Responses go through decide_response, which acts only
 * on the main frame's main resource. A window.open request runs the same decision, but only its
 * side effects count, since no view is made.
 */
#include "shell/policy_decisions.hpp"

#include <string>

#include "main/log.hpp"
#include "shell/opener.hpp"

namespace ostrel::shell {
namespace {

NavigationKind kind_of(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            return NavigationKind::LinkClicked;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
            return NavigationKind::FormSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
            return NavigationKind::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
            return NavigationKind::Reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return NavigationKind::FormResubmitted;
        case WEBKIT_NAVIGATION_TYPE_OTHER:
            break;
    }
    // WEBKIT_NAVIGATION_TYPE_OTHER and any value not listed fall to Other.
    return NavigationKind::Other;
}

std::string uri_of(WebKitURIRequest* request) {
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    // A missing request or URI becomes an empty target, which is still passed to the policy.
    return uri != nullptr ? uri : "";
}

// Decides a navigation and does what is decided, except loading and
// downloading, which are the caller's.
NavigationDecision decide_action(const NavigationPolicy& policy, WebKitNavigationAction* action,
                                 bool new_window, std::string_view shown) {
    WebKitURIRequest* uri_request = webkit_navigation_action_get_request(action);
    const std::string target = uri_of(uri_request);
    const char* method =
        uri_request != nullptr ? webkit_uri_request_get_http_method(uri_request) : nullptr;
    NavigationRequest request;
    request.target = target;
    request.kind = kind_of(webkit_navigation_action_get_navigation_type(action));
    request.user_gesture = webkit_navigation_action_is_user_gesture(action);
    request.new_window = new_window;
    request.shown = shown;
    request.method = method != nullptr ? method : "";
    const NavigationDecision decision = policy.decide(request);
    switch (decision) {
        case NavigationDecision::Allow:
        case NavigationDecision::Download:
            break;
        case NavigationDecision::OpenExternally:
            // open_address itself refuses anything but http, https and mailto, so a policy that
            // sends another scheme outside gets only a log line.
            if (auto opened = open_address(target); !opened) {
                log_line("Link not opened: " + opened.error());
            } else {
                log_line("Link opened in the browser: " + target);
            }
            break;
        case NavigationDecision::Refuse:
            log_line("Navigation refused: " + target);
            break;
    }
    return decision;
}

// WebKit asks this for a frame's navigation as well as the main frame's,
// without saying which: a frame is held to the main frame's rule (the page
// has no frames).
gboolean decide_navigation(const NavigationPolicy& policy, WebKitPolicyDecision* decision,
                           bool new_window, std::string_view shown) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    switch (decide_action(policy, action, new_window, shown)) {
        case NavigationDecision::Allow:
            webkit_policy_decision_use(decision);
            break;
        case NavigationDecision::Download:
            // The view starts no load: the address goes to the downloads
            // (downloads.cpp), where one that names nothing only fails.
            webkit_policy_decision_download(decision);
            break;
        case NavigationDecision::OpenExternally:
        case NavigationDecision::Refuse:
            webkit_policy_decision_ignore(decision);
            break;
    }
    // TRUE in every case, because each branch has settled the decision; WebKit's default never
    // runs for navigations.
    return TRUE;
}

gboolean decide_response(const NavigationPolicy& policy, WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Subresources and frames are the content security policy's.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const std::string address = uri_of(webkit_response_policy_decision_get_request(response));
    switch (policy.decide_document(address)) {
        case DocumentDecision::Show:
            // Show leaves the response to WebKit's default handling rather than calling use.
            return FALSE;
        case DocumentDecision::Save:
            webkit_policy_decision_download(decision);
            return TRUE;
        case DocumentDecision::Refuse:
            webkit_policy_decision_ignore(decision);
            log_line("Navigation refused: " + address);
            return TRUE;
    }
    return FALSE;
}

}  // namespace

gboolean carry_out_navigation_policy(const NavigationPolicy& policy, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, std::string_view shown) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            // A navigation in the current view and one that asks for a new window differ only in
            // new_window.
            return decide_navigation(policy, decision, false, shown);
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            return decide_navigation(policy, decision, true, shown);
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return decide_response(policy, decision);
    }
    // Any other decision type is left to WebKit's default.
    return FALSE;
}

void carry_out_new_window_policy(const NavigationPolicy& policy, WebKitNavigationAction* action) {
    // shown is empty here and the returned decision is dropped. Allow and Download start nothing,
    // so only opening outside and refusing have any effect.
    decide_action(policy, action, true, {});
}

}  // namespace ostrel::shell
