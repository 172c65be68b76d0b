#pragma once
// Where the web view may go. The view shows the application's own page and
// nothing else: a navigation that leaves the page's origin never happens in
// the view; a link the user clicked goes to the system's handler instead, and
// no page opens a second view. The web view's signals only ask this policy
// and carry out its answer.

#include <string>
#include <string_view>
#include <vector>

#include "app_context/app_context.hpp"

namespace ostrel::shell {

// What started a navigation, as the web view tells it.
enum class NavigationKind {
    LinkClicked,
    FormSubmitted,
    BackForward,
    Reload,
    FormResubmitted,
    Other
};

struct NavigationRequest {
    std::string_view target;  // the address the view would load
    NavigationKind kind = NavigationKind::Other;
    bool user_gesture = false;  // started by the user's click or key press
    bool new_window = false;    // window.open, target="_blank", a middle click
};

enum class NavigationDecision {
    Allow,           // the view loads it
    OpenExternally,  // the system's handler opens it; the view stays where it is
    Refuse,          // nothing happens
};

// What becomes of a document the view has received for its main frame.
enum class DocumentDecision {
    Show,  // the application's own page
    Save,  // the page's own object URL: saved as a download, never shown
    Refuse,
};

class NavigationPolicy {
public:
    // own_origins: "scheme://host[:port]" of each origin the application's
    // page is served from.
    explicit NavigationPolicy(std::vector<std::string> own_origins);
    // The origins of the context: the asset protocol's, and the development
    // server's in a build that loads the page from it.
    static NavigationPolicy for_context(const AppContext& context);

    // Whether the address is on one of the page's own origins (an object URL
    // or a data URL is not, whoever made it).
    bool is_own_page(std::string_view address) const;
    // Whether the address is an object URL the page made ("blob:" followed by
    // one of its own origins).
    bool is_own_object_url(std::string_view address) const;

    NavigationDecision decide(const NavigationRequest& request) const;
    DocumentDecision decide_document(std::string_view address) const;

private:
    std::vector<std::string> own_origins_;  // lower-case
};

}  // namespace ostrel::shell
