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
    return NavigationKind::Other;
}

std::string uri_of(WebKitURIRequest* request) {
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

// Decides a navigation and does what is decided, except loading: true when
// the view may load it.
bool decide_action(const NavigationPolicy& policy, WebKitNavigationAction* action,
                   bool new_window) {
    const std::string target = uri_of(webkit_navigation_action_get_request(action));
    NavigationRequest request;
    request.target = target;
    request.kind = kind_of(webkit_navigation_action_get_navigation_type(action));
    request.user_gesture = webkit_navigation_action_is_user_gesture(action);
    request.new_window = new_window;
    switch (policy.decide(request)) {
        case NavigationDecision::Allow:
            return true;
        case NavigationDecision::OpenExternally:
            if (auto opened = open_address(target); !opened) {
                log_line("Link not opened: " + opened.error());
            } else {
                log_line("Link opened in the browser: " + target);
            }
            return false;
        case NavigationDecision::Refuse:
            log_line("Navigation refused: " + target);
            return false;
    }
    return false;
}

// WebKit asks this for a frame's navigation as well as the main frame's,
// without saying which: a frame is held to the main frame's rule (the page
// has no frames).
gboolean decide_navigation(const NavigationPolicy& policy, WebKitPolicyDecision* decision,
                           bool new_window) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (decide_action(policy, action, new_window)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

gboolean decide_response(const NavigationPolicy& policy, WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Subresources and frames are the content security policy's.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const std::string address = uri_of(webkit_response_policy_decision_get_request(response));
    switch (policy.decide_document(address)) {
        case DocumentDecision::Show:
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
                                     WebKitPolicyDecisionType type) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            return decide_navigation(policy, decision, false);
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            return decide_navigation(policy, decision, true);
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return decide_response(policy, decision);
    }
    return FALSE;
}

void carry_out_new_window_policy(const NavigationPolicy& policy, WebKitNavigationAction* action) {
    decide_action(policy, action, true);
}

}  // namespace ostrel::shell
