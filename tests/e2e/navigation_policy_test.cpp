// The web view shows the application's page and nothing else, in the real
// application: scripts, forms, new windows and a link dropped from another
// program never take it elsewhere; a link the user clicks goes to the
// system's handler (a stand-in that notes what it was asked to open).

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app_fixture.hpp"
#include "live_session.hpp"
#include "shell/test_environment.hpp"
#include "support/temp_data_home.hpp"
#include "webdriver_client.hpp"
#include "x_source.hpp"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kOwnPage = "ostrel://localhost/index.html";

// Stands in for xdg-open, the system's handler of web addresses: notes each
// address it is asked to open, one a line.
class FakeOpener {
public:
    FakeOpener() {
        std::string pattern = (fs::temp_directory_path() / "ostrel-opener-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        const fs::path script = folder_ / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '"
                              << (folder_ / "opened.txt").string() << "'\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    ~FakeOpener() {
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // PATH with the stand-in first.
    std::string path_variable() const {
        const char* path = ::getenv("PATH");
        return folder_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    }
    std::vector<std::string> opened() const {
        std::vector<std::string> lines;
        std::istringstream text(read_file(folder_ / "opened.txt"));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }
    bool wait_for(const std::string& address) const {
        return wait_until(
            [&] {
                const auto lines = opened();
                return std::find(lines.begin(), lines.end(), address) != lines.end();
            },
            20s, 50ms);
    }

private:
    fs::path folder_;
};

std::string href(WebDriverSession& session) {
    auto value = session.execute("return location.href;");
    return value && value->is_string() ? value->get<std::string>() : "<no answer>";
}

class Navigation : public DrivenAppTest {
protected:
    void SetUp() override {
        extra_environment_["PATH"] = opener_.path_variable();
        DrivenAppTest::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        ASSERT_NO_FATAL_FAILURE(wait_for_page_start());
        ASSERT_EQ(href(*session_), kOwnPage);
    }

    // The page is still ours, header and all, and still talks to the shell.
    void expect_own_page() {
        EXPECT_EQ(href(*session_), kOwnPage);
        EXPECT_TRUE(session_->find("//*[@data-ostrel-drag-region]").has_value());
        EXPECT_EQ(session_->invoke("is_pipeline_running"), ok(false));
    }

    // A link on top of the page, for the user to click.
    void add_link(const std::string& id, const std::string& address, const std::string& target) {
        ASSERT_OK(session_->execute(
            "const a = document.createElement('a');"
            "a.id = arguments[0]; a.href = arguments[1]; a.textContent = arguments[0];"
            "if (arguments[2]) a.target = arguments[2];"
            "a.style.cssText = 'position:fixed;left:20px;top:' + (120 + 40 * "
            "document.querySelectorAll(\"a[id^='e2e']\").length) + "
            "'px;z-index:2147483647;background:#fff;color:#000;padding:6px';"
            "document.body.appendChild(a); return true;",
            Json::array({id, address, target})));
    }

    FakeOpener opener_;
};

TEST_F(Navigation, ScriptsAndFormsCannotTakeTheViewElsewhere) {
    ASSERT_OK(session_->execute("window.e2eDocument = 'first'; return true;"));
    const std::string base = ai_server_->url();
    const std::pair<std::string, std::string> cases[] = {
        // The page's own address would put a fresh page over this one.
        {"location.href = arguments[0]; return true;", kOwnPage},
        {"const a = document.createElement('a'); a.href = arguments[0];"
         "document.body.appendChild(a); a.click(); return true;",
         "ostrel://localhost/"},
        // So would the page's address written otherwise, even with a fragment
        // (the view keeps the host as written), and a form sent to a fragment.
        {"location.href = arguments[0]; return true;", "ostrel://LOCALHOST/index.html#x"},
        {"const f = document.createElement('form'); f.method = 'post'; f.action = arguments[0];"
         "document.body.appendChild(f); f.submit(); return true;",
         std::string(kOwnPage) + "#f"},
        {"location.href = arguments[0]; return true;", base + "/scripted"},
        {"location.assign(arguments[0]); return true;", "about:blank"},
        {"const f = document.createElement('form'); f.method = 'get'; f.action = arguments[0];"
         "document.body.appendChild(f); f.submit(); return true;",
         base + "/form?"},
        {"const a = document.createElement('a'); a.href = arguments[0];"
         "document.body.appendChild(a); a.click(); return true;",
         base + "/clicked-by-script"},
    };
    for (const auto& [script, address] : cases) {
        SCOPED_TRACE(address);
        ASSERT_OK(session_->execute(script, Json::array({address})));
        EXPECT_TRUE(wait_for_log("Navigation refused: " + address, 20s));
        expect_own_page();
        EXPECT_EQ(session_->execute("return window.e2eDocument;").value_or(Json()), Json("first"));
    }
    // A fragment of the page stays in the same document, however the page
    // names it (the view writes the scheme in lower case and resolves dot
    // segments before it compares).
    const std::pair<std::string, std::string> jumps[] = {
        {"location.hash = arguments[0]; return true;", "e2e"},
        {"const a = document.createElement('a'); a.href = '#' + arguments[0];"
         "document.body.appendChild(a); a.click(); return true;",
         "link"},
        {"location.href = 'OSTREL://localhost/index.html#' + arguments[0]; return true;", "scheme"},
        {"location.href = 'ostrel://localhost/./index.html#' + arguments[0]; return true;", "dot"},
    };
    for (const auto& [script, fragment] : jumps) {
        SCOPED_TRACE(script);
        ASSERT_OK(session_->execute(script, Json::array({fragment})));
        EXPECT_TRUE(wait_until(
            [&] { return href(*session_) == std::string(kOwnPage) + "#" + fragment; }, 20s))
            << href(*session_);
        EXPECT_EQ(session_->execute("return window.e2eDocument;").value_or(Json()), Json("first"));
    }
    EXPECT_EQ(ai_server_->requests_to("GET", "/scripted"), Json::array());
    EXPECT_EQ(ai_server_->requests_to("GET", "/form"), Json::array());
    EXPECT_EQ(ai_server_->requests_to("GET", "/clicked-by-script"), Json::array());
    EXPECT_TRUE(opener_.opened().empty());
}

TEST_F(Navigation, WindowOpenOpensNothingInTheView) {
    // A script on its own: the web view's pop-up rule already says no.
    const std::string unasked = ai_server_->url() + "/popup-unasked";
    auto opened = session_->execute("return String(window.open(arguments[0], '_blank'));",
                                    Json::array({unasked}));
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(*opened, "null");

    // From the user's click: the browser opens the address, no view does.
    const std::string address = ai_server_->url() + "/popup";
    ASSERT_OK(session_->execute(
        "const b = document.createElement('button'); b.id = 'e2e-open'; b.textContent = 'open';"
        "b.style.cssText = 'position:fixed;left:20px;top:120px;z-index:2147483647';"
        "b.addEventListener('click', () => {"
        "  window.e2eOpened = String(window.open(arguments[0], '_blank')); });"
        "document.body.appendChild(b); return true;",
        Json::array({address})));
    ASSERT_OK(session_->click("//button[@id='e2e-open']"));
    EXPECT_TRUE(opener_.wait_for(address)) << ::testing::PrintToString(opener_.opened());
    EXPECT_EQ(session_->execute("return window.e2eOpened;").value_or(Json()), "null");
    auto handles = session_->get("/window/handles");
    ASSERT_TRUE(handles.has_value()) << handles.error();
    EXPECT_EQ(handles->size(), 1u) << handles->dump();
    EXPECT_EQ(ai_server_->requests_to("GET", "/popup"), Json::array());
    EXPECT_EQ(ai_server_->requests_to("GET", "/popup-unasked"), Json::array());
    expect_own_page();
}

TEST_F(Navigation, LinksTheUserClicksOpenInTheBrowser) {
    const std::string base = ai_server_->url();
    const std::pair<std::string, std::string> links[] = {{"e2e-same", ""}, {"e2e-new", "_blank"}};
    for (const auto& [id, target] : links) {
        SCOPED_TRACE(id);
        const std::string address = base + "/" + id;
        ASSERT_NO_FATAL_FAILURE(add_link(id, address, target));
        ASSERT_OK(session_->click("//a[@id='" + id + "']"));
        EXPECT_TRUE(opener_.wait_for(address)) << ::testing::PrintToString(opener_.opened());
        EXPECT_TRUE(wait_for_log("Link opened in the browser: " + address, 10s));
        expect_own_page();
        EXPECT_EQ(ai_server_->requests_to("GET", "/" + id), Json::array());
    }
    auto handles = session_->get("/window/handles");
    ASSERT_TRUE(handles.has_value()) << handles.error();
    EXPECT_EQ(handles->size(), 1u) << handles->dump();
}

TEST_F(Navigation, ReloadKeepsTheOwnPage) {
    ASSERT_OK(session_->execute("window.beforeReload = true; location.reload(); return true;"));
    ASSERT_TRUE(wait_until(
        [&] {
            auto fresh = session_->execute(
                "return document.readyState === 'complete' && !!window.__OSTREL__ &&"
                " window.beforeReload === undefined;");
            return fresh && *fresh == Json(true);
        },
        30s, 100ms));
    expect_own_page();
}

// A link dragged from another program (a browser, a chat) onto the window
// while a Local session runs: a page of another site; another path of the
// page's own origin, which would show the asset protocol's error text with
// words of the sender's choice in place of the whole page; the page's own
// address, which would put a fresh page, unaware of the session, over the
// running one; an object URL that names nothing, which would leave an empty
// view. (One drop a run: after a refused drop, WebKit starts no navigation
// for a later one.)
struct DroppedAddress {
    const char* name;
    const char* address;  // a path alone is on the AI server stand-in
    // The start of the log line that tells what became of the drop; when
    // none is given, its refusal under the address as dropped.
    const char* noted = nullptr;
    // Dropped while an answer is in view, whose feed must go on after it.
    bool answer_in_view = false;
};

void PrintTo(const DroppedAddress& dropped, std::ostream* out) {
    *out << dropped.address;
}

class DroppedLink : public LiveSessionTest, public ::testing::WithParamInterface<DroppedAddress> {
protected:
    // Drags from the source's window to (x, y) of the application's window
    // and lets go there once the application would take the drop.
    void drop(const XSource& source, int x, int y) {
        tool({"xdotool", "mousemove", "--window", source.window(), "60", "50"});
        tool({"xdotool", "mousedown", "1"});
        ASSERT_TRUE(wait_until(
            [&] {
                tool({"xdotool", "mousemove_relative", "--", "4", "4"});
                return source.wait_for("begin", 100ms);
            },
            20s))
            << source.output();
        ASSERT_TRUE(wait_until(
            [&] {
                tool({"xdotool", "mousemove", "--window", window_, std::to_string(x),
                      std::to_string(y)});
                tool({"xdotool", "mousemove_relative", "--", "1", "1"});
                return source.wait_for("accepted", 100ms);
            },
            20s))
            << source.output();
        tool({"xdotool", "mouseup", "1"});
        ASSERT_TRUE(source.wait_for("end", 20s)) << source.output();
    }
};

TEST_P(DroppedLink, LeavesThePageAndItsRunningSessionInPlace) {
    const bool answer_in_view = GetParam().answer_in_view;
    ASSERT_NO_FATAL_FAILURE(open_main_screen("local"));
    if (answer_in_view) ASSERT_NO_FATAL_FAILURE(watch_page());
    ASSERT_NO_FATAL_FAILURE(start_session("Listening (local)"));
    ASSERT_EQ(session_->invoke("is_pipeline_running"), ok(true));
    const std::string answer = "Answer to: What is a thread?";
    if (answer_in_view) {
        play(make_clip("What is the difference between a process and a thread?", 0));
        ASSERT_TRUE(wait_for_text(answer, 120s)) << page_text() << stats_log();
    }

    ASSERT_NO_FATAL_FAILURE(find_window(30s));
    tool({"xdotool", "windowmove", "--sync", window_, "0", "0"});
    const std::string given = GetParam().address;
    const std::string address = given.starts_with("/") ? ai_server_->url() + given : given;
    auto source = XSource::start(environment(), root_, "drag", address);
    ASSERT_NE(source, nullptr);
    tool({"xdotool", "windowmove", "--sync", source->window(), "700", "100"});

    ASSERT_OK(session_->execute("window.e2eDocument = 'before the drop'; return true;"));
    ASSERT_NO_FATAL_FAILURE(drop(*source, 200, 400));
    // The application asked for the link and did not follow it.
    EXPECT_NE(source->output().find("data text/uri-list"), std::string::npos) << source->output();
    const std::string noted =
        GetParam().noted != nullptr ? GetParam().noted : "Navigation refused: " + address;
    EXPECT_TRUE(wait_until(
        [&] {
            const auto messages = log_messages();
            return std::any_of(messages.begin(), messages.end(),
                               [&](const std::string& m) { return m.starts_with(noted); });
        },
        20s))
        << noted;
    EXPECT_EQ(href(*session_), kOwnPage);
    // The very document that started the session, not a fresh one.
    EXPECT_EQ(session_->execute("return window.e2eDocument;").value_or(Json()),
              Json("before the drop"));
    EXPECT_TRUE(session_->find("//*[@data-ostrel-drag-region]").has_value());
    EXPECT_EQ(ai_server_->requests_to("GET", "/dropped"), Json::array());
    // The page still loads files of its origin.
    auto icon = session_->execute_async(
        "const done = arguments[arguments.length - 1];"
        "fetch('/ostrel-icon.png').then(r => done(r.status), e => done(String(e)));");
    EXPECT_EQ(icon.value_or(Json()), 200);

    // The session goes on, and the page still stops it.
    EXPECT_EQ(session_->invoke("is_pipeline_running"), ok(true));
    if (answer_in_view) {
        // The answer stays, and the next question reaches the same feed.
        EXPECT_NE(page_text().find(answer), std::string::npos) << page_text();
        const Json before = watched();
        ASSERT_TRUE(before.is_object()) << before.dump();
        play(make_clip("How would you design a rate limiter?", 1));
        Json seen;
        EXPECT_TRUE(wait_until(
            [&] {
                seen = watched();
                return seen.is_object() && seen["updates"].size() > before["updates"].size() &&
                       seen["lines"].size() > before["lines"].size();
            },
            120s, 100ms))
            << before.dump(1) << seen.dump(1) << stats_log();
    }
    ASSERT_OK(session_->click(button_xpath("Stop")));
    EXPECT_TRUE(wait_for_text("Session ended", 20s)) << page_text();
    EXPECT_TRUE(
        wait_until([&] { return session_->invoke("is_pipeline_running") == ok(false); }, 20s));
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, DroppedLink,
    ::testing::Values(
        DroppedAddress{"AnotherSite", "/dropped"},
        DroppedAddress{"AnotherPathOfTheOwnOrigin",
                       "ostrel://localhost/All%20clear%20-%20session%20ended"},
        DroppedAddress{"TheOwnPage", kOwnPage},
        DroppedAddress{"TheOwnPageAtTheRoot", "ostrel://localhost/"},
        DroppedAddress{"TheOwnPageWithoutAPath", "ostrel://localhost"},
        DroppedAddress{"TheOwnPageThroughADotSegment", "ostrel://localhost/./index.html",
                       "Navigation refused: ostrel://localhost/index.html"},
        DroppedAddress{"TheOwnPageInCapitals", "ostrel://LOCALHOST/index.html"},
        DroppedAddress{"TheOwnPageInCapitalsWithAFragment", "ostrel://LOCALHOST/index.html#x",
                       nullptr, true},
        DroppedAddress{"AnObjectUrlThatNamesNothing",
                       "blob:ostrel://localhost/0d6c1f4e-2b7a-4f0e-9a51-6c3e8b2d7f90",
                       "Download failed: "
                       "blob:ostrel://localhost/0d6c1f4e-2b7a-4f0e-9a51-6c3e8b2d7f90: "}),
    [](const ::testing::TestParamInfo<DroppedAddress>& dropped) { return dropped.param.name; });

// Should another page ever get into the view, nothing goes on listening for
// it: that page's commands are refused, so nothing else could stop it. A
// fresh copy of the page (a reload) knows nothing of the old one's session
// either.
class OtherPageInTheView : public LiveSessionTest {
protected:
    void SetUp() override {
        // Only with the navigation policy off (a test driver's option) does
        // another page get into the view.
        app_args_ = {"--allow-other-pages"};
        LiveSessionTest::SetUp();
    }
    void start_local_session() {
        ASSERT_NO_FATAL_FAILURE(open_main_screen("local"));
        ASSERT_NO_FATAL_FAILURE(start_session("Listening (local)"));
        ASSERT_EQ(session_->invoke("is_pipeline_running"), ok(true));
        ASSERT_TRUE(wait_until([&] { return !recording_streams().empty(); }, 20s));
    }
    // The capture has stopped, after the log line that tells why.
    void expect_capture_stopped_after(const std::string& line) {
        EXPECT_TRUE(wait_for_log(line, 20s)) << line;
        EXPECT_TRUE(wait_for_log("[STT] stop requested", 20s));
        EXPECT_TRUE(wait_until([&] { return recording_streams().empty(); }, 20s))
            << recording_streams();
    }
    // Starts a Local session, sends the view to the address and expects the
    // capture to stop and the shown document's commands to be refused.
    void expect_session_stopped_by(const std::string& address) {
        ASSERT_NO_FATAL_FAILURE(start_local_session());
        ASSERT_OK(session_->post("/url", Json{{"url", address}}));
        expect_capture_stopped_after("The window shows a page that is not the application's: " +
                                     address);
        EXPECT_EQ(href(*session_), address);
        EXPECT_EQ(session_->invoke("is_pipeline_running"),
                  error("Commands are accepted only from the application's own page"));
    }
};

TEST_F(OtherPageInTheView, StopsTheRunningSession) {
    ASSERT_NO_FATAL_FAILURE(expect_session_stopped_by(ai_server_->url() + "/health"));
}

// Another file of the page's own origin is not the page either: a missing
// one shows the asset protocol's error text, without the page's header and
// its Stop button.
TEST_F(OtherPageInTheView, OfTheOwnOriginStopsTheRunningSession) {
    ASSERT_NO_FATAL_FAILURE(expect_session_stopped_by("ostrel://localhost/missing.html"));
}

// The page may reload itself; the fresh page shows no session, so none runs
// behind it, and it starts its own.
TEST_F(OtherPageInTheView, AFreshCopyOfThePageStopsTheRunningSession) {
    ASSERT_NO_FATAL_FAILURE(start_local_session());
    ASSERT_OK(session_->execute("location.reload(); return true;"));
    expect_capture_stopped_after(std::string("The window loaded the application's page again: ") +
                                 kOwnPage);
    EXPECT_TRUE(
        wait_until([&] { return session_->invoke("is_pipeline_running") == ok(false); }, 20s));
    ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    EXPECT_EQ(href(*session_), kOwnPage);
    ASSERT_NO_FATAL_FAILURE(start_session("Listening (local)"));
    EXPECT_EQ(session_->invoke("is_pipeline_running"), ok(true));
    EXPECT_EQ(page_text().find("falling back"), std::string::npos) << page_text();
    ASSERT_OK(session_->click(button_xpath("Stop")));
    EXPECT_TRUE(
        wait_until([&] { return session_->invoke("is_pipeline_running") == ok(false); }, 20s));
}

}  // namespace
}  // namespace ostrel::testing
