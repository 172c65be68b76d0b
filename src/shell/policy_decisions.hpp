#pragma once
// Carries out the navigation policy on the web view's policy decisions and
// window requests: what WebKit asks before it loads an address, opens a
// window or shows a document.

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/navigation_policy.hpp"

namespace ostrel::shell {

// Answers one "decide-policy" request of the web view (and returns TRUE) or
// leaves it to WebKit's default (FALSE) where the policy lets the page have it.
// shown: the address of the document the view shows (empty before the first).
gboolean carry_out_navigation_policy(const NavigationPolicy& policy, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, std::string_view shown);

// Carries out the policy on the web view's "create" (window.open): the
// address goes where the policy sends a new window; no view is ever made.
void carry_out_new_window_policy(const NavigationPolicy& policy, WebKitNavigationAction* action);

}  // namespace ostrel::shell
