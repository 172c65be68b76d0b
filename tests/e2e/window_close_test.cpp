// Closing the real window lets the page say goodbye: its unload request
// reaches the AI server before the process ends, whichever way the window is
// closed, and the process ends normally.

#include <algorithm>
#include <filesystem>
#include <string>

#include "live_session.hpp"
#include "support/temp_data_home.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#undef Status

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WindowClose : public LiveSessionTest {
protected:
    void SetUp() override {
        record_exit_code_ = true;
        LiveSessionTest::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        ASSERT_NO_FATAL_FAILURE(open_main_screen(""));
        token_ = session_->execute("return sessionStorage.getItem('_t');")->get<std::string>();
        ASSERT_TRUE(token_.starts_with("access-")) << token_;
        ASSERT_OK(ai_server_->control("DELETE", "requests"));
    }

    // Asks the window manager to close the window, as its close button does.
    void close_through_window_manager() {
        auto window = wait_for_window(30s);
        ASSERT_TRUE(window.has_value());
        Display* display = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(display, nullptr);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = *window;
        event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2;  // from a pager or task bar: the user
        XSendEvent(display, DefaultRootWindow(display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XCloseDisplay(display);
    }

    // The unload requests that reached the server: signed by the program,
    // with the page's token, and no body.
    Json stop_all_requests() {
        const Json requests = ai_server_->requests_to("POST", "/session/stop-all");
        for (const auto& r : requests) {
            EXPECT_EQ(r["signature"], "native") << r.dump();
            EXPECT_EQ(r["headers"].value("authorization", ""), "Bearer " + token_) << r.dump();
            EXPECT_EQ(r["status"], 200) << r.dump();
        }
        return requests;
    }

    std::string token_;
};

TEST_F(WindowClose, CloseButtonSignsOutAndSendsTheUnloadRequest) {
    // The × button signs out (a stop-all and a logout request, sent with the
    // token the sign-out took before forgetting it) and closes the window;
    // the page's unload request goes out only while it still holds a token.
    const std::string close_button = "//button[@aria-label='Close']";
    ASSERT_TRUE(session_->find(close_button).has_value()) << page_text();
    // The window goes while the click is answered: its result does not matter.
    (void)session_->click(close_button);
    EXPECT_EQ(app_exit_code(60s), 0);
    EXPECT_GE(stop_all_requests().size(), 1u) << ai_server_->requests().dump(1);
    EXPECT_EQ(ai_server_->requests_to("POST", "/auth/logout").size(), 1u)
        << ai_server_->requests().dump(1);
}

TEST_F(WindowClose, WindowManagerCloseSendsTheUnloadRequest) {
    ASSERT_NO_FATAL_FAILURE(close_through_window_manager());
    EXPECT_EQ(app_exit_code(60s), 0);
    EXPECT_EQ(stop_all_requests().size(), 1u) << ai_server_->requests().dump(1);
    // Closing is no sign-out.
    EXPECT_EQ(ai_server_->requests_to("POST", "/auth/logout").size(), 0u);
}

TEST_F(WindowClose, AnUnansweredUnloadRequestHoldsTheExitOnlyBriefly) {
    // The server never answers the unload request: shut-down waits for it,
    // then gives it up and ends all the same.
    ASSERT_OK(ai_server_->control(
        "POST", "behaviours", {{"method", "POST"}, {"path", "/session/stop-all"}, {"hang", true}}));
    ASSERT_NO_FATAL_FAILURE(close_through_window_manager());
    EXPECT_EQ(app_exit_code(60s), 0);
    EXPECT_EQ(ai_server_->requests_to("POST", "/session/stop-all").size(), 1u)
        << ai_server_->requests().dump(1);
    EXPECT_EQ(count(log_messages(),
                    "Shutting down with 1 relay request(s) still unanswered after 3000 ms"),
              1);
}

TEST_F(WindowClose, APageStuckInItsUnloadHandlingIsClosedAnyway) {
    // A second unload handler that runs far longer than a close may wait.
    ASSERT_OK(
        session_->execute("window.addEventListener('beforeunload', () => {"
                          "  const end = Date.now() + 30000; while (Date.now() < end) {}"
                          "}); return true;"));
    ASSERT_NO_FATAL_FAILURE(close_through_window_manager());
    EXPECT_EQ(app_exit_code(60s), 0);
    // The page's own handler ran first, and its request was not lost.
    EXPECT_EQ(stop_all_requests().size(), 1u) << ai_server_->requests().dump(1);
}

TEST_F(WindowClose, ALaunchDuringTheCloseGetsAWindowOfItsOwn) {
    // The server never answers the sign-out: the close takes as long as it
    // may, and the closing instance holds on to the end of its shut-down.
    ASSERT_OK(ai_server_->control("POST", "behaviours",
                                  {{"method", "POST"}, {"path", "/auth/logout"}, {"hang", true}}));
    const std::string refresh =
        session_->execute("return sessionStorage.getItem('_rt');")->get<std::string>();
    ASSERT_FALSE(refresh.empty());
    const std::string close_button = "//button[@aria-label='Close']";
    ASSERT_TRUE(session_->find(close_button).has_value()) << page_text();
    const int ready = count(log_messages(), "Ready");
    (void)session_->click(close_button);
    // The close has begun: from here on a launch is not handed over.
    ASSERT_TRUE(
        wait_for_log("The window is closing: a later launch starts an instance of its own", 60s));

    // The next launch, talking to the same AI server.
    auto second =
        launch(OSTREL_APP_BINARY, {"--automation", "--server-base-url=" + ai_server_->url()});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(app_exit_code(60s), 0);
    // It started a window of its own, which lives after the first has ended.
    ASSERT_TRUE(wait_until([&] { return count(log_messages(), "Ready") == ready + 1; }, 60s))
        << "the later launch made no window";
    auto window = wait_for_window(60s);
    ASSERT_TRUE(window.has_value());
    EXPECT_TRUE(second->running());
    EXPECT_EQ(visible_windows().size(), 1u);

    // It came up only after the closing instance had written its stores and
    // given up its sign-out request at the very end of its shut-down...
    const auto messages = log_messages();
    const auto closing =
        std::find(messages.rbegin(), messages.rend(),
                  "The window is closing: a later launch starts an instance of its own");
    const auto second_ready = std::find(messages.rbegin(), messages.rend(), "Ready");
    ASSERT_NE(closing, messages.rend());
    ASSERT_LT(second_ready, closing);
    EXPECT_NE(
        std::find_if(second_ready, closing,
                     [](const std::string& m) { return m.starts_with("Shutting down with "); }),
        closing);
    // ... so it never used the refresh token that was being revoked.
    for (const auto& r : ai_server_->requests_to("POST", "/auth/refresh")) {
        EXPECT_NE(r["json"].value("refresh_token", ""), refresh) << r.dump();
    }
}

}  // namespace
}  // namespace ostrel::testing
