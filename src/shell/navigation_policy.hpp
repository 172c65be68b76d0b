#pragma once
// Where the web view may go. The view shows the application's own page and
// nothing else: its main frame loads only the page's document (not another
// file of the page's origin, nor a page of another origin), and once it shows
// that document only a reload replaces it; a link the user clicked out of the
// page goes to the system's handler instead, an object URL the page made is
// saved as a download and never loaded, and no page opens a second view. The
// web view's signals only ask this policy and carry out its answer.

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
    // The address of the document the view shows now (its last committed
    // one; empty before the first).
    std::string_view shown;
    // The request's HTTP method ("GET", "POST"); empty where the view names
    // none (an address of the asset protocol, whose form submissions only
    // their kind tells).
    std::string_view method;
};

enum class NavigationDecision {
    Allow,           // the view loads it
    Download,        // saved as a download; the view stays where it is
    OpenExternally,  // the system's handler opens it; the view stays where it is
    Refuse,          // nothing happens
};

// What becomes of a document the view has received for its main frame.
enum class DocumentDecision {
    Show,  // the application's own page: its document
    Save,  // the page's own object URL: saved as a download, never shown
           // (a navigation there is a download already, see decide)
    Refuse,
};

class NavigationPolicy {
public:
    // own_origins: "scheme://host[:port]" of each origin the application's
    // page is served from; page_path: where its document lies on them
    // ("/index.html"; the root of each origin answers the same document).
    NavigationPolicy(std::vector<std::string> own_origins, std::string page_path);
    // The origins of the context: the asset protocol's, and the development
    // server's in a build that loads the page from it; the window's page.
    static NavigationPolicy for_context(const AppContext& context);

    // Whether the address is on one of the page's own origins: the page's
    // document and every file it loads (an object URL or a data URL is not,
    // whoever made it).
    bool is_own_origin(std::string_view address) const;
    // Whether the address is the application's own page: the page's document
    // on one of its origins, at its path or at the root, with or without a
    // fragment. Any other path of those origins (a file the page loads, a
    // missing file's error text) and any query (the page uses none) is not;
    // the path is compared as it is written, never decoded.
    bool is_own_document(std::string_view address) const;
    // Whether the address is an object URL the page made ("blob:" followed by
    // one of its own origins).
    bool is_own_object_url(std::string_view address) const;

    NavigationDecision decide(const NavigationRequest& request) const;
    DocumentDecision decide_document(std::string_view address) const;

private:
    // Whether a load of the page's own document would replace the page the
    // view shows (rather than load it first, reload it or scroll it).
    bool replaces_shown_page(const NavigationRequest& request) const;
    // Whether the view would only scroll the shown document: the address is
    // the shown one with a fragment, the same byte for byte up to its "#"
    // (the view compares them so, with neither case nor path made alike),
    // and no form sends anything there.
    static bool is_fragment_jump(const NavigationRequest& request);

    std::vector<std::string> own_origins_;  // lower-case
    std::string page_path_;
};

}  // namespace ostrel::shell
