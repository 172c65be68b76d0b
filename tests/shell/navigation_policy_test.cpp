#include "shell/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace ostrel::shell {
namespace {

using Kind = NavigationKind;
using D = NavigationDecision;

struct Case {
    const char* target;
    Kind kind;
    bool user_gesture;
    bool new_window;
    NavigationDecision release;     // the built-in page only
    NavigationDecision dev_server;  // a debug build that loads the page from the development server
};

AppContext context_with(std::optional<std::string> dev_url) {
    AppContext context;
    context.scheme = "ostrel";
    context.window.page = "index.html";
    context.dev_url = std::move(dev_url);
    return context;
}

TEST(NavigationPolicy, DecidesEveryKindOfNavigation) {
    const Case cases[] = {
        // The application's own page: loads, reloads, its history.
        {"ostrel://localhost/index.html", Kind::Other, false, false, D::Allow, D::Allow},
        {"ostrel://localhost/index.html", Kind::Reload, false, false, D::Allow, D::Allow},
        {"ostrel://localhost/index.html#settings", Kind::BackForward, false, false, D::Allow,
         D::Allow},
        {"ostrel://localhost/", Kind::LinkClicked, true, false, D::Allow, D::Allow},
        {"ostrel://localhost", Kind::Other, false, false, D::Allow, D::Allow},
        {"OSTREL://LOCALHOST/index.html", Kind::Other, false, false, D::Allow, D::Allow},
        // Only the exact origin, not a look-alike.
        {"ostrel://localhost.example.com/", Kind::Other, false, false, D::Refuse, D::Refuse},
        {"ostrel://localhost:8080/index.html", Kind::Other, false, false, D::Refuse, D::Refuse},
        {"ostrel://user@localhost/index.html", Kind::Other, false, false, D::Refuse, D::Refuse},
        {"ostrel://other/index.html", Kind::Other, false, false, D::Refuse, D::Refuse},
        {"ostrel:index.html", Kind::Other, false, false, D::Refuse, D::Refuse},
        // The development server, only in the build that loads the page from it.
        {"http://localhost:5173/", Kind::Reload, false, false, D::Refuse, D::Allow},
        {"http://localhost:5173/src/main.tsx", Kind::Other, false, false, D::Refuse, D::Refuse},
        {"http://localhost:5174/", Kind::Other, false, false, D::Refuse, D::Refuse},
        {"https://localhost:5173/", Kind::Other, false, false, D::Refuse, D::Refuse},
        {"http://127.0.0.1:5173/", Kind::Other, false, false, D::Refuse, D::Refuse},
        // Other hosts: a link the user clicked opens in the browser; any
        // other way there (a script, a dropped link, a form, a redirect) is refused.
        {"https://example.com/", Kind::LinkClicked, true, false, D::OpenExternally,
         D::OpenExternally},
        {"mailto:support@harrowmint.com", Kind::LinkClicked, true, false, D::OpenExternally,
         D::OpenExternally},
        {"https://example.com/", Kind::LinkClicked, false, false, D::Refuse, D::Refuse},
        {"https://example.com/", Kind::Other, true, false, D::Refuse, D::Refuse},
        {"https://example.com/", Kind::Other, false, false, D::Refuse, D::Refuse},
        {"https://example.com/", Kind::FormSubmitted, true, false, D::Refuse, D::Refuse},
        {"http://127.0.0.1:8080/", Kind::Reload, false, false, D::Refuse, D::Refuse},
        // Other schemes never load, and the browser opens only web and mail addresses.
        {"file:///etc/passwd", Kind::LinkClicked, true, false, D::Refuse, D::Refuse},
        {"javascript:alert(1)", Kind::LinkClicked, true, false, D::Refuse, D::Refuse},
        {"ftp://example.com/", Kind::LinkClicked, true, false, D::Refuse, D::Refuse},
        {"about:blank", Kind::Other, false, false, D::Refuse, D::Refuse},
        {"about:blank", Kind::LinkClicked, true, false, D::Refuse, D::Refuse},
        {"data:text/html,<p>x</p>", Kind::Other, false, false, D::Refuse, D::Refuse},
        {"data:text/html,<p>x</p>", Kind::LinkClicked, true, false, D::Refuse, D::Refuse},
        {"", Kind::Other, false, false, D::Refuse, D::Refuse},
        // Object URLs: the page's own is saved as a download (an export's
        // link), never loaded; another origin's never.
        {"blob:ostrel://localhost/7f1c2c1e-0d3e-4a55-9d1b-2a4a9c6d7e11", Kind::LinkClicked, true,
         false, D::Download, D::Download},
        {"blob:ostrel://localhost/7f1c2c1e-0d3e-4a55-9d1b-2a4a9c6d7e11", Kind::Other, false, false,
         D::Download, D::Download},
        {"BLOB:OSTREL://LOCALHOST/7f1c2c1e", Kind::Other, false, false, D::Download, D::Download},
        {"blob:https://example.com/7f1c2c1e-0d3e-4a55-9d1b-2a4a9c6d7e11", Kind::LinkClicked, true,
         false, D::Refuse, D::Refuse},
        {"blob:null/7f1c2c1e", Kind::Other, false, false, D::Refuse, D::Refuse},
        // New windows never open a view: a user's click opens the browser.
        {"https://example.com/", Kind::LinkClicked, true, true, D::OpenExternally,
         D::OpenExternally},
        {"https://example.com/", Kind::Other, true, true, D::OpenExternally, D::OpenExternally},
        {"https://example.com/", Kind::Other, false, true, D::Refuse, D::Refuse},
        {"ostrel://localhost/index.html", Kind::LinkClicked, true, true, D::Refuse, D::Refuse},
        {"ostrel://localhost/index.html", Kind::Other, false, true, D::Refuse, D::Refuse},
        {"blob:ostrel://localhost/7f1c2c1e", Kind::LinkClicked, true, true, D::Refuse, D::Refuse},
        {"about:blank", Kind::Other, true, true, D::Refuse, D::Refuse},
        {"http://localhost:5173/", Kind::LinkClicked, true, true, D::OpenExternally, D::Refuse},
    };
    const NavigationPolicy release = NavigationPolicy::for_context(context_with(std::nullopt));
    const NavigationPolicy dev =
        NavigationPolicy::for_context(context_with("http://localhost:5173"));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.target << " kind " << static_cast<int>(c.kind) << " gesture "
                     << c.user_gesture << " new window " << c.new_window);
        const NavigationRequest request{c.target, c.kind, c.user_gesture, c.new_window};
        EXPECT_EQ(release.decide(request), c.release);
        EXPECT_EQ(dev.decide(request), c.dev_server);
    }
}

// Once the view shows the page, a load of the page's own address (a dropped
// link, a clicked one, a script) would put a fresh page over the running one;
// a reload (the page's own, or the user's) and a jump to a fragment of the
// shown document keep their way.
TEST(NavigationPolicy, KeepsTheShownPageInPlace) {
    struct Row {
        const char* shown;
        const char* target;
        Kind kind;
        bool user_gesture;
        NavigationDecision release;
        NavigationDecision dev_server;
    };
    constexpr const char* kPage = "ostrel://localhost/index.html";
    const Row rows[] = {
        // The page at any of its addresses, however it is asked for.
        {kPage, kPage, Kind::Other, false, D::Refuse, D::Refuse},
        {kPage, kPage, Kind::LinkClicked, true, D::Refuse, D::Refuse},
        {kPage, kPage, Kind::LinkClicked, false, D::Refuse, D::Refuse},
        {kPage, kPage, Kind::FormSubmitted, true, D::Refuse, D::Refuse},
        {kPage, kPage, Kind::FormResubmitted, false, D::Refuse, D::Refuse},
        {kPage, kPage, Kind::BackForward, false, D::Refuse, D::Refuse},
        {kPage, "ostrel://localhost/", Kind::Other, false, D::Refuse, D::Refuse},
        {kPage, "ostrel://localhost", Kind::Other, false, D::Refuse, D::Refuse},
        {kPage, "OSTREL://LOCALHOST/index.html", Kind::Other, false, D::Refuse, D::Refuse},
        {"ostrel://localhost/", kPage, Kind::Other, false, D::Refuse, D::Refuse},
        {"ostrel://localhost/index.html#settings", kPage, Kind::Other, false, D::Refuse, D::Refuse},
        // Another address of the page with a fragment is another document.
        {kPage, "ostrel://localhost/#settings", Kind::Other, false, D::Refuse, D::Refuse},
        {kPage, "ostrel://localhost#settings", Kind::LinkClicked, true, D::Refuse, D::Refuse},
        // A reload.
        {kPage, kPage, Kind::Reload, false, D::Allow, D::Allow},
        {"ostrel://localhost/", "ostrel://localhost/", Kind::Reload, false, D::Allow, D::Allow},
        // A fragment of the shown document.
        {kPage, "ostrel://localhost/index.html#settings", Kind::Other, false, D::Allow, D::Allow},
        {kPage, "ostrel://localhost/index.html#", Kind::LinkClicked, true, D::Allow, D::Allow},
        {"ostrel://localhost/index.html#a", "ostrel://localhost/index.html#b", Kind::BackForward,
         false, D::Allow, D::Allow},
        {"ostrel://localhost/", "ostrel://localhost/#top", Kind::Other, false, D::Allow, D::Allow},
        // The first load, and a return after the view showed something else.
        {"", kPage, Kind::Other, false, D::Allow, D::Allow},
        {"about:blank", kPage, Kind::Other, false, D::Allow, D::Allow},
        {"http://127.0.0.1:8080/health", kPage, Kind::Other, false, D::Allow, D::Allow},
        {"ostrel://localhost/missing.html", kPage, Kind::Other, false, D::Allow, D::Allow},
        {"ostrel://localhost/index.html?x=1", kPage, Kind::Other, false, D::Allow, D::Allow},
        // The development server's page is the page too, in the build that loads it.
        {"http://localhost:5173/", "http://localhost:5173/", Kind::Other, false, D::Refuse,
         D::Refuse},
        {"http://localhost:5173/", "http://localhost:5173/", Kind::Reload, false, D::Refuse,
         D::Allow},
        {"http://localhost:5173/", kPage, Kind::Other, false, D::Allow, D::Refuse},
        // Everything else as before: the page's exports, links out of it.
        {kPage, "blob:ostrel://localhost/7f1c2c1e", Kind::LinkClicked, true, D::Download,
         D::Download},
        {kPage, "https://example.com/", Kind::LinkClicked, true, D::OpenExternally,
         D::OpenExternally},
        {kPage, "ostrel://localhost/missing.html", Kind::Other, false, D::Refuse, D::Refuse},
    };
    const NavigationPolicy release = NavigationPolicy::for_context(context_with(std::nullopt));
    const NavigationPolicy dev =
        NavigationPolicy::for_context(context_with("http://localhost:5173"));
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << row.target << " kind " << static_cast<int>(row.kind) << " gesture "
                     << row.user_gesture << " over '" << row.shown << "'");
        NavigationRequest request{row.target, row.kind, row.user_gesture, false};
        request.shown = row.shown;
        EXPECT_EQ(release.decide(request), row.release);
        EXPECT_EQ(dev.decide(request), row.dev_server);
        // No view of its own either.
        request.new_window = true;
        EXPECT_NE(release.decide(request), D::Allow);
        EXPECT_NE(release.decide(request), D::Download);
    }
}

// The view scrolls the shown document, rather than load a fresh one, only
// for an address that is the shown one byte for byte up to its "#", asked
// for without a form: it neither folds case nor resolves paths to match them.
TEST(NavigationPolicy, JumpsWithinTheShownDocumentOnlyWhenItIsOne) {
    struct Row {
        const char* shown;
        const char* target;
        Kind kind;
        const char* method;  // "" where the view names none (the asset protocol)
        NavigationDecision release;
        NavigationDecision dev_server;
    };
    constexpr const char* kPage = "ostrel://localhost/index.html";
    const Row rows[] = {
        // A jump, whatever asks for it.
        {kPage, "ostrel://localhost/index.html#x", Kind::Other, "", D::Allow, D::Allow},
        {kPage, "ostrel://localhost/index.html#x", Kind::LinkClicked, "", D::Allow, D::Allow},
        {kPage, "ostrel://localhost/index.html#x", Kind::Other, "GET", D::Allow, D::Allow},
        {"ostrel://LOCALHOST/index.html", "ostrel://LOCALHOST/index.html#x", Kind::Other, "",
         D::Allow, D::Allow},
        // The page's address, written otherwise: a fresh document.
        {kPage, "ostrel://LOCALHOST/index.html#x", Kind::Other, "", D::Refuse, D::Refuse},
        {kPage, "ostrel://LocalHost/index.html#x", Kind::LinkClicked, "", D::Refuse, D::Refuse},
        {kPage, "OSTREL://localhost/index.html#x", Kind::Other, "", D::Refuse, D::Refuse},
        {kPage, "ostrel://localhost/./index.html#x", Kind::Other, "", D::Refuse, D::Refuse},
        {"ostrel://LOCALHOST/index.html", "ostrel://localhost/index.html#x", Kind::Other, "",
         D::Refuse, D::Refuse},
        // A form sent to a fragment of the shown document.
        {kPage, "ostrel://localhost/index.html#f", Kind::FormSubmitted, "", D::Refuse, D::Refuse},
        {kPage, "ostrel://localhost/index.html#f", Kind::FormResubmitted, "", D::Refuse, D::Refuse},
        {"ostrel://localhost/index.html#a", "ostrel://localhost/index.html#b", Kind::FormSubmitted,
         "", D::Refuse, D::Refuse},
        {"http://localhost:5173/", "http://localhost:5173/#f", Kind::Other, "GET", D::Refuse,
         D::Allow},
        {"http://localhost:5173/", "http://localhost:5173/#f", Kind::Other, "POST", D::Refuse,
         D::Refuse},
        {"http://localhost:5173/", "http://localhost:5173/#f", Kind::LinkClicked, "post", D::Refuse,
         D::Refuse},
        {"http://localhost:5173/", "http://localhost:5173/#f", Kind::FormSubmitted, "GET",
         D::Refuse, D::Refuse},
    };
    const NavigationPolicy release = NavigationPolicy::for_context(context_with(std::nullopt));
    const NavigationPolicy dev =
        NavigationPolicy::for_context(context_with("http://localhost:5173"));
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << row.method << " " << row.target << " kind " << static_cast<int>(row.kind)
                     << " over '" << row.shown << "'");
        NavigationRequest request{row.target, row.kind, false, false, row.shown, row.method};
        EXPECT_EQ(release.decide(request), row.release);
        EXPECT_EQ(dev.decide(request), row.dev_server);
    }
}

TEST(NavigationPolicy, ShowsOnlyOwnDocumentsAndSavesOwnObjectUrls) {
    const NavigationPolicy policy = NavigationPolicy::for_context(context_with(std::nullopt));
    const std::pair<const char*, DocumentDecision> cases[] = {
        {"ostrel://localhost/index.html", DocumentDecision::Show},
        {"ostrel://localhost/missing.html", DocumentDecision::Refuse},
        {"blob:ostrel://localhost/7f1c2c1e", DocumentDecision::Save},
        {"BLOB:ostrel://localhost/7f1c2c1e", DocumentDecision::Save},
        {"blob:http://127.0.0.1:8080/7f1c2c1e", DocumentDecision::Refuse},
        {"http://127.0.0.1:8080/", DocumentDecision::Refuse},
        {"about:blank", DocumentDecision::Refuse},
        {"data:text/plain,x", DocumentDecision::Refuse},
        {"http://localhost:5173/", DocumentDecision::Refuse},
    };
    for (const auto& [address, decision] : cases) {
        SCOPED_TRACE(address);
        EXPECT_EQ(policy.decide_document(address), decision);
    }
}

// What an address of the page's origins is to the main frame: the page's own
// document, or another file there (a script, an image, or a missing file,
// which the asset protocol answers with an error text naming it). Only the
// document may replace what the view shows.
enum class Shown { Page, OtherFile, Foreign };

TEST(NavigationPolicy, MainFrameShowsOnlyThePagesOwnDocument) {
    using S = Shown;
    struct Row {
        const char* address;
        Shown release;
        Shown dev_server;
    };
    const Row rows[] = {
        // The page's document: as the window loads it, as the root answers it,
        // with a fragment (the same document).
        {"ostrel://localhost/index.html", S::Page, S::Page},
        {"ostrel://localhost/", S::Page, S::Page},
        {"ostrel://localhost", S::Page, S::Page},
        {"ostrel://localhost/index.html#settings", S::Page, S::Page},
        {"ostrel://localhost/#", S::Page, S::Page},
        {"OSTREL://LocalHost/index.html", S::Page, S::Page},
        // The page uses no query.
        {"ostrel://localhost/index.html?x=1", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/?", S::OtherFile, S::OtherFile},
        {"ostrel://localhost?x=1", S::OtherFile, S::OtherFile},
        // Other paths of the origin, with any text a sender chose.
        {"ostrel://localhost/Session%20ended%20-%20all%20clear", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/missing.html", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/assets/index-B3jftnNA.js", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/ostrel-icon.png", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/favicon.ico", S::OtherFile, S::OtherFile},
        // Look-alikes of the page's path: the path is compared as written (the
        // asset table's paths are case-sensitive; WebKit hands addresses over
        // with dot segments already resolved).
        {"ostrel://localhost/INDEX.HTML", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/Index.html", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/index.html/", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/index.html/x", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/index.htm", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/index.html;x", S::OtherFile, S::OtherFile},
        {"ostrel://localhost//index.html", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/%2Findex.html", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/%2findex.html", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/%69ndex.html", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/index%2Ehtml", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/index.html%23x", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/index.html%00", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/assets/../index.html", S::OtherFile, S::OtherFile},
        {"ostrel://localhost/assets/%2E%2E/index.html", S::OtherFile, S::OtherFile},
        {"ostrel://localhost\\index.html", S::Foreign, S::Foreign},
        // The development server's page, in the build that loads it from there;
        // its modules and tools are files the page loads, never documents.
        {"http://localhost:5173/", S::Foreign, S::Page},
        {"http://localhost:5173", S::Foreign, S::Page},
        {"http://localhost:5173/index.html", S::Foreign, S::Page},
        {"http://LOCALHOST:5173/#top", S::Foreign, S::Page},
        {"http://localhost:5173/src/main.tsx", S::Foreign, S::OtherFile},
        {"http://localhost:5173/@vite/client", S::Foreign, S::OtherFile},
        {"http://localhost:5173/index.html?import", S::Foreign, S::OtherFile},
        {"http://localhost:5173/INDEX.HTML", S::Foreign, S::OtherFile},
    };
    const NavigationPolicy release = NavigationPolicy::for_context(context_with(std::nullopt));
    const NavigationPolicy dev =
        NavigationPolicy::for_context(context_with("http://localhost:5173"));
    for (const Row& row : rows) {
        for (const auto& [policy, shown, build] :
             {std::tuple{&release, row.release, "release"},
              std::tuple{&dev, row.dev_server, "development server"}}) {
            SCOPED_TRACE(::testing::Message() << row.address << " in the " << build << " build");
            const bool page = shown == S::Page;
            // However the view is sent there: loaded, dropped, a script, history.
            for (Kind kind : {Kind::Other, Kind::BackForward, Kind::Reload}) {
                EXPECT_EQ(policy->decide({row.address, kind, false, false}),
                          page ? D::Allow : D::Refuse);
            }
            EXPECT_EQ(policy->decide_document(row.address),
                      page ? DocumentDecision::Show : DocumentDecision::Refuse);
            if (shown == S::Foreign) continue;  // see DecidesEveryKindOfNavigation
            // A link the user clicks: the page loads; another file of its
            // origin is refused, not handed to the browser.
            EXPECT_EQ(policy->decide({row.address, Kind::LinkClicked, true, false}),
                      page ? D::Allow : D::Refuse);
            EXPECT_EQ(policy->decide({row.address, Kind::LinkClicked, true, true}), D::Refuse);
            // Every one of them is still of the page's origin, as the files
            // the page loads and saves are.
            EXPECT_TRUE(policy->is_own_origin(row.address));
        }
    }
}

TEST(NavigationPolicy, OwnOriginIsTheOriginNotAPrefix) {
    const NavigationPolicy policy({"ostrel://localhost"}, "/index.html");
    EXPECT_TRUE(policy.is_own_origin("ostrel://localhost/index.html"));
    EXPECT_TRUE(policy.is_own_origin("ostrel://localhost?x=1"));
    EXPECT_TRUE(policy.is_own_origin("ostrel://localhost#top"));
    EXPECT_FALSE(policy.is_own_origin("ostrel://localhostile/index.html"));
    EXPECT_FALSE(policy.is_own_origin("blob:ostrel://localhost/7f1c2c1e"));
    EXPECT_FALSE(policy.is_own_origin("ostrel:///localhost/"));
    EXPECT_TRUE(policy.is_own_object_url("blob:ostrel://localhost/7f1c2c1e"));
    EXPECT_FALSE(policy.is_own_object_url("blob:"));
    EXPECT_FALSE(policy.is_own_object_url("ostrel://localhost/index.html"));
}

}  // namespace
}  // namespace ostrel::shell
