// The sign-in's life in the real application against the AI server stand-in
// with faults on: the close button signs out for good, a refresh token is
// dropped only when the server refuses it, and a failing server at sign-in
// does not lock the form.

#include <filesystem>
#include <thread>

#include "live_session.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kExpiredReason = "Your sign-in has expired. Please sign in again.";
constexpr const char* kUnreachable = "The server could not be reached. Try again in a moment.";
constexpr const char* kHtmlPage = "<html><body><h1>502 Bad Gateway</h1></body></html>";

class SignInLifecycle : public LiveSessionTest {
protected:
    Json auth_json() { return Json::parse(read_file(app_dir_ / "auth.json"), nullptr, false); }
    std::string stored_refresh_token() {
        const Json stored = auth_json();
        return stored.is_object() ? stored.value("refresh_token", "") : "";
    }

    void behave(const Json& rule) { ASSERT_OK(ai_server_->control("POST", "behaviours", rule)); }

    // A saved conversation of the default account, put in place on the server.
    void seed_conversation(const std::string& title) {
        auto answer =
            http_request("POST", ai_server_->url() + "/testing/conversations",
                         Json{{"conversations", Json::array({{{"title", title}}})}}.dump());
        ASSERT_TRUE(answer.has_value()) << answer.error();
        ASSERT_EQ(answer->status, 200) << answer->body;
    }

    // Opens the Saved tab from the Session tab, which asks for the list.
    void open_saved_tab() {
        ASSERT_OK(session_->click("//*[@data-demo='demo-tab-session']"));
        ASSERT_OK(session_->click("//*[@data-demo='demo-tab-saved']"));
    }
};

TEST_F(SignInLifecycle, TheCloseButtonSignsOutSoTheNextStartShowsTheSignInScreen) {
    ASSERT_NO_FATAL_FAILURE(open_main_screen("cloud"));
    const std::string refresh = stored_refresh_token();
    ASSERT_TRUE(refresh.starts_with("refresh-")) << auth_json();
    // Local storage reaches the disk shortly after it changes.
    std::this_thread::sleep_for(2s);

    ASSERT_OK(session_->click("//button[@aria-label='Close']"));
    ASSERT_TRUE(wait_until([&] { return !fs::exists(runtime_dir_ / "com.harrowmint.ostrel.sock"); },
                           30s, 100ms));
    session_.reset();
    const Json logouts = ai_server_->requests_to("POST", "/auth/logout");
    ASSERT_EQ(logouts.size(), 1u) << ai_server_->requests().dump(1);
    EXPECT_EQ(logouts[0]["json"], (Json{{"refresh_token", refresh}}));
    EXPECT_EQ(ai_server_->requests_to("POST", "/session/stop-all").size(), 1u);
    EXPECT_EQ(stored_refresh_token(), "") << auth_json();

    (void)ai_server_->control("DELETE", "requests");
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    ASSERT_TRUE(wait_for_text("Welcome back", 60s)) << page_text();
    EXPECT_EQ(page_text().find("Dana Reyes"), std::string::npos);
    EXPECT_TRUE(ai_server_->requests_to("POST", "/auth/refresh").empty());
}

TEST_F(SignInLifecycle, OnlyARefusedRefreshTokenEndsTheSignIn) {
    ASSERT_NO_FATAL_FAILURE(open_main_screen("cloud"));
    const std::string first = stored_refresh_token();
    ASSERT_FALSE(first.empty());

    // The access token expires and the refresh meets a proxy's error page:
    // the refresh token stays, the user stays signed in. (The answer is set
    // before the tokens expire: the page's own requests may refresh at once.)
    behave({{"method", "POST"},
            {"path", "/auth/refresh"},
            {"status", 502},
            {"body", kHtmlPage},
            {"contentType", "text/html"},
            {"times", 1}});
    ASSERT_OK(ai_server_->control("POST", "expire-tokens"));
    ASSERT_NO_FATAL_FAILURE(open_saved_tab());
    ASSERT_TRUE(wait_until(
        [&] { return !ai_server_->requests_to("POST", "/auth/refresh").empty(); }, 30s, 100ms));

    // A later request (the page's own, or the next open of the tab) tries
    // again with the same refresh token, and the server takes it now.
    ASSERT_NO_FATAL_FAILURE(open_saved_tab());
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string now = stored_refresh_token();
            return !now.empty() && now != first;
        },
        30s, 100ms))
        << auth_json();
    const Json refreshes = ai_server_->requests_to("POST", "/auth/refresh");
    ASSERT_GE(refreshes.size(), 2u) << refreshes.dump(1);
    EXPECT_EQ(refreshes[0]["status"], 502) << refreshes.dump(1);
    // Every refresh up to the one that renewed the sign-in carried the first
    // token: the failed one did not throw it away.
    for (const auto& r : refreshes) {
        EXPECT_NE(r["body"].get<std::string>().find(first), std::string::npos) << refreshes.dump(1);
        if (r["status"] == 200) break;
    }
    EXPECT_NE(page_text().find("Dana Reyes"), std::string::npos) << page_text();

    // The server refuses the refresh token: the sign-in screen with the reason.
    behave({{"method", "POST"},
            {"path", "/auth/refresh"},
            {"status", 401},
            {"detail", "Refresh token expired"}});
    ASSERT_OK(ai_server_->control("POST", "expire-tokens"));
    ASSERT_NO_FATAL_FAILURE(open_saved_tab());
    ASSERT_TRUE(wait_for_text(kExpiredReason, 30s)) << page_text();
    EXPECT_NE(page_text().find("Welcome back"), std::string::npos);
    EXPECT_TRUE(wait_until([&] { return stored_refresh_token().empty(); }, 10s)) << auth_json();
}

TEST_F(SignInLifecycle, ARequestMadeWhileTheSignInIsRenewedWaitsForTheNewToken) {
    ASSERT_NO_FATAL_FAILURE(open_main_screen("cloud"));
    ASSERT_NO_FATAL_FAILURE(seed_conversation("Call with the renewal"));
    // From now on the page notes every error text it ever shows.
    ASSERT_OK(session_->execute(R"JS(
        window.__shownTexts = [];
        new MutationObserver(() => window.__shownTexts.push(document.body.innerText))
          .observe(document.body, { childList: true, subtree: true, characterData: true });
        return true;
    )JS"));

    // The access token expires and the renewal is held on the server.
    behave({{"method", "POST"}, {"path", "/auth/refresh"}, {"hold", true}, {"times", 1}});
    ASSERT_OK(ai_server_->control("POST", "expire-tokens"));
    ASSERT_NO_FATAL_FAILURE(open_saved_tab());
    ASSERT_TRUE(wait_until(
        [&] {
            const auto held = ai_server_->control("GET", "held");
            return held && held->value("held", 0) == 1;
        },
        30s, 100ms));
    const Json first = ai_server_->requests_to("POST", "/auth/refresh");
    ASSERT_EQ(first.size(), 1u) << first.dump(1);

    // Meanwhile the user goes to Session and back: the list is asked for again.
    ASSERT_NO_FATAL_FAILURE(open_saved_tab());
    ASSERT_TRUE(wait_for_text("Loading saved conversations...", 10s)) << page_text();

    ASSERT_OK(ai_server_->control("POST", "release"));
    ASSERT_TRUE(wait_for_text("Call with the renewal", 30s)) << page_text();
    const Json refreshes = ai_server_->requests_to("POST", "/auth/refresh");
    EXPECT_EQ(refreshes.size(), 1u) << refreshes.dump(1);

    // No list request went out with the expired token once the renewal began.
    const std::string renewed = stored_refresh_token();
    const std::string access = "access-" + renewed.substr(std::string("refresh-").size());
    const long long renewal_began = first[0]["time"].get<long long>();
    for (const auto& r : ai_server_->requests_to("GET", "/conversations/list")) {
        if (r["time"].get<long long>() < renewal_began) continue;
        EXPECT_EQ(r["headers"].value("authorization", ""), "Bearer " + access) << r.dump(1);
        EXPECT_EQ(r["status"], 200) << r.dump(1);
    }
    const auto shown = session_->execute("return window.__shownTexts.join('\\n');");
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->get<std::string>().find("Token has expired"), std::string::npos)
        << shown->get<std::string>();
    EXPECT_EQ(shown->get<std::string>().find("Couldn't load saved conversations."),
              std::string::npos)
        << shown->get<std::string>();
}

TEST_F(SignInLifecycle, AFailingServerAtSignInIsNotCountedAgainstTheUser) {
    ASSERT_NO_FATAL_FAILURE(open_sign_in_screen());

    behave({{"method", "POST"},
            {"path", "/auth/login"},
            {"status", 502},
            {"body", kHtmlPage},
            {"contentType", "text/html"},
            {"times", 3}});
    ASSERT_OK(session_->type("//input[@placeholder!='Enter your password']", "dana@example.com"));
    ASSERT_OK(session_->type("//input[@placeholder='Enter your password']", "ostrel-pass-1"));
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(wait_until([&] { return session_->find(button_xpath("Sign In")).has_value(); },
                               20s, 100ms))
            << page_text();
        ASSERT_OK(session_->click(button_xpath("Sign In")));
        ASSERT_TRUE(wait_until(
            [&] { return ai_server_->requests_to("POST", "/auth/login").size() == attempt; }, 20s,
            100ms));
        ASSERT_TRUE(wait_for_text(kUnreachable, 20s)) << page_text();
    }
    EXPECT_EQ(page_text().find("Too many attempts"), std::string::npos) << page_text();
    EXPECT_EQ(page_text().find("JSON"), std::string::npos) << page_text();

    // The server is back: the same password signs in at once.
    ASSERT_TRUE(wait_until([&] { return session_->find(button_xpath("Sign In")).has_value(); }, 20s,
                           100ms));
    ASSERT_OK(session_->click(button_xpath("Sign In")));
    ASSERT_TRUE(wait_for_text("Dana Reyes", 30s)) << page_text();
}

}  // namespace
}  // namespace ostrel::testing
