// The Saved and Settings tabs and the guided tour in the real application:
// the Markdown export into the Downloads folder, the stealth switch on the real
// window, the logs viewer on the real log, a shortcut changed in the editor and
// registered with the X server, and screenshots, driven through WebKitWebDriver
// against the AI server stand-in.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_fixture.hpp"
#include "shell/test_environment.hpp"
#include "support/pulse_daemon.hpp"
#include "support/temp_data_home.hpp"
#include "webdriver_client.hpp"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class SavedSettings : public DrivenAppTest {
protected:
    void SetUp() override {
        OSTREL_PULSE_REQUIRE_PROGRAMS("pulseaudio", "pactl");
        start_pulse({"module-null-sink sink_name=calls",
                     "module-remap-source master=calls.monitor source_name=mic"});
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        DrivenAppTest::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
        ASSERT_NO_FATAL_FAILURE(find_window(60s));
    }

    // The default shortcuts stored (no first-time set-up), the microphone
    // granted, and, when sign_in, the main screen of the default account.
    void open_app(bool sign_in) {
        ASSERT_OK(
            session_->execute("localStorage.setItem('ostrel_shortcuts', '{}');"
                              "localStorage.setItem('ostrel_shortcut_registered', '1');"
                              "location.reload(); return true;"));
        ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
        ASSERT_TRUE(wait_for_text("Microphone access required", 30s)) << page_text();
        ASSERT_OK(session_->click(button_xpath("Allow Microphone")));
        ASSERT_TRUE(wait_for_text("Welcome back", 30s)) << page_text();
        if (!sign_in) return;
        ASSERT_OK(
            session_->type("//input[@placeholder!='Enter your password']", "dana@example.com"));
        ASSERT_OK(session_->type("//input[@placeholder='Enter your password']", "ostrel-pass-1"));
        ASSERT_OK(session_->click(button_xpath("Sign In")));
        ASSERT_TRUE(wait_for_text("Start Session", 30s)) << page_text();
    }

    // "saved" or "settings"
    void open_tab(const std::string& tab) {
        ASSERT_OK(session_->click("//button[@data-demo='demo-tab-" + tab + "']"));
    }

    // Saved conversations of the default account, put in place on the server.
    void seed(const Json& conversations) {
        auto answer = http_request("POST", ai_server_->url() + "/testing/conversations",
                                   Json{{"conversations", conversations}}.dump());
        ASSERT_TRUE(answer.has_value()) << answer.error();
        ASSERT_EQ(answer->status, 200) << answer->body;
    }

    std::string text_of(const std::string& selector) {
        auto text = session_->execute(
            "const e = document.querySelector(arguments[0]); return e ? e.innerText : null;",
            Json::array({selector}));
        return text && text->is_string() ? text->get<std::string>() : "<none>";
    }

    // Minimum and maximum size hints equal: the window cannot be resized.
    bool fixed_size() {
        const auto hints = lines_of(property("WM_NORMAL_HINTS"));
        std::string min, max;
        for (const auto& line : hints) {
            if (auto at = line.find("minimum size: "); at != std::string::npos)
                min = line.substr(at + 14);
            if (auto at = line.find("maximum size: "); at != std::string::npos)
                max = line.substr(at + 14);
        }
        return !min.empty() && min == max;
    }

    fs::path downloads() const { return root_ / "home" / "Downloads"; }
};

TEST_F(SavedSettings, ExportLandsInDownloadsWithTheExactMarkdownAndASecondUnderANumberedName) {
    ASSERT_NO_FATAL_FAILURE(seed(Json::array({
        {{"title", "Java Interview"},
         {"created_at", "2026-07-01 14:30:00.123456"},
         {"duration_seconds", 3661},
         {"transcript", "Them: Tell me about yourself.\n\n   You:  I build things.  \nplain line"},
         {"answers", Json::array({{{"question", "Why Java?"},
                                   {"answer", "**Types** and tools.\n- JVM"},
                                   {"model", "openai/gpt-oss-120b"}},
                                  {{"question", "Next?"}, {"answer", "Go."}, {"model", ""}}})}},
    })));
    ASSERT_NO_FATAL_FAILURE(open_app(true));
    ASSERT_FALSE(fs::exists(downloads()));
    open_tab("saved");
    ASSERT_TRUE(wait_for_text("Java Interview", 20s)) << page_text();
    EXPECT_TRUE(page_text().find("Saved Conversations (1)") != std::string::npos) << page_text();
    ASSERT_OK(session_->click("//*[normalize-space(text())='Java Interview']"));
    ASSERT_TRUE(wait_for_text("Answers (2)", 20s)) << page_text();
    save_screenshot("saved-detail");

    // The date line as the web view writes 14:30:00.123 local time.
    const auto date = session_->execute(
        "return new Date(2026, 6, 1, 14, 30, 0, 123).toLocaleString(undefined, "
        "{year: 'numeric', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit'});");
    ASSERT_TRUE(date.has_value() && date->is_string());
    const std::string expected =
        "# Java Interview\n\nDate: " + date->get<std::string>() +
        "  \nDuration: 1h 1m\n\n## Transcript\n\nThem: Tell me about yourself.  \n"
        "You:  I build things.  \nplain line\n\n## Questions & Answers\n\n"
        "### Q1: Why Java?\n**Types** and tools.\n- JVM\n_(via gpt-oss-120b)_\n\n"
        "### Q2: Next?\nGo.\n\n\n";
    EXPECT_TRUE(page_text().find(date->get<std::string>() + " · 1h 1m") != std::string::npos)
        << page_text();

    ASSERT_OK(session_->click(button_xpath("↓ Download")));
    const fs::path first = downloads() / "ostrel-1.md";
    ASSERT_TRUE(wait_until([&] { return read_file(first) == expected; }, 20s)) << read_file(first);
    EXPECT_TRUE(wait_for_text("✓ Saved as ostrel-1.md", 5s)) << page_text();
    EXPECT_TRUE(page_text().find(downloads().string() + "/ostrel-1.md") != std::string::npos)
        << page_text();

    ASSERT_OK(session_->click(button_xpath("↓ Download")));
    const fs::path second = downloads() / "ostrel-1 (1).md";
    ASSERT_TRUE(wait_until([&] { return read_file(second) == expected; }, 20s))
        << read_file(second);
    EXPECT_EQ(read_file(first), expected);
    EXPECT_TRUE(wait_for_log("Download saved: " + second.string(), 10s));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(downloads()))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ostrel-1 (1).md", "ostrel-1.md"}));
}

TEST_F(SavedSettings, DownloadFromAnotherPageIsRefused) {
    // Only with the navigation policy off (a test driver's option) does
    // another page get into the view.
    ASSERT_NO_FATAL_FAILURE(close_app());
    app_args_ = {"--allow-other-pages"};
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    ASSERT_NO_FATAL_FAILURE(open_app(false));
    // The web view is sent to a page of another origin, which starts a download.
    const std::string other = ai_server_->url() + "/health";
    ASSERT_OK(session_->post("/url", Json{{"url", other}}));
    ASSERT_OK(session_->execute(
        "const a = document.createElement('a');"
        "a.href = URL.createObjectURL(new Blob(['x'], {type: 'text/plain'}));"
        "a.download = 'evil.md'; document.body.appendChild(a); a.click(); return true;"));
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto& m : log_messages())
                if (m.starts_with("Download refused: not started by the application's own page: "
                                  "blob:http://127.0.0.1"))
                    return true;
            return false;
        },
        10s));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(fs::exists(downloads() / "evil.md"));
}

TEST_F(SavedSettings, StealthSwitchDrivesTheWindowAndLogsViewerShowsTheRealLog) {
    ASSERT_NO_FATAL_FAILURE(open_app(true));
    ASSERT_TRUE(wait_until([&] { return normal(); }, 10s));
    EXPECT_FALSE(has_state("_NET_WM_STATE_ABOVE"));
    EXPECT_FALSE(has_state("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_FALSE(fixed_size()) << property("WM_NORMAL_HINTS");
    open_tab("settings");
    ASSERT_TRUE(wait_for_text("Stealth Mode", 10s)) << page_text();
    save_screenshot("settings");

    ASSERT_OK(session_->click("//button[@role='switch']"));
    EXPECT_TRUE(wait_until([&] { return has_state("_NET_WM_STATE_ABOVE"); }, 10s))
        << property("_NET_WM_STATE");
    EXPECT_TRUE(has_state("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(wait_until([&] { return fixed_size(); }, 10s)) << property("WM_NORMAL_HINTS");
    EXPECT_EQ(session_->execute("return localStorage.getItem('ostrel_stealth');"), Json("1"));

    ASSERT_OK(session_->click("//button[@role='switch']"));
    EXPECT_TRUE(wait_until([&] { return !has_state("_NET_WM_STATE_ABOVE"); }, 10s))
        << property("_NET_WM_STATE");
    EXPECT_FALSE(has_state("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(wait_until([&] { return !fixed_size(); }, 10s)) << property("WM_NORMAL_HINTS");

    // The logs viewer: the real log's path and its last 20 lines, with more
    // than 20 in the file.
    for (int i = 1; i <= 25; ++i) {
        ASSERT_EQ(session_->invoke("log_from_js", {{"message", "e2e line " + std::to_string(i)}}),
                  ok(nullptr));
    }
    ASSERT_OK(session_->click("//button[contains(., 'View Logs')]"));
    ASSERT_TRUE(wait_until([&] { return text_of("[data-log-path]") != "<none>"; }, 10s))
        << page_text();
    const fs::path log = app_dir_ / "logs" / "ostrel.log";
    EXPECT_EQ(text_of("[data-log-path]"), log.string());
    const auto shown = lines_of(text_of("[data-log-text]"));
    const auto file = lines_of(read_file(log));
    ASSERT_EQ(shown.size(), 20u) << text_of("[data-log-text]");
    ASSERT_GE(file.size(), 20u);
    // The lines are the file's, in order, and were its last when they were read.
    auto start = std::search(file.begin(), file.end(), shown.begin(), shown.end());
    ASSERT_NE(start, file.end()) << text_of("[data-log-text]");
    EXPECT_NE(text_of("[data-log-text]").find("[JS] e2e line 25"), std::string::npos);
    EXPECT_EQ(text_of("[data-log-text]").find("[JS] e2e line 1\n"), std::string::npos);
}

TEST_F(SavedSettings, ShortcutChangedInTheEditorIsRegisteredAndRestoredAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(open_app(true));
    open_tab("settings");
    ASSERT_TRUE(wait_for_text("Keyboard Shortcuts", 10s)) << page_text();
    ASSERT_OK(session_->click("//*[@data-shortcut='toggleWindow']//button"));
    ASSERT_TRUE(wait_for_text("Press any key combination...", 10s)) << page_text();
    tool({"xdotool", "windowactivate", "--sync", window_});
    press("ctrl+alt+k");
    ASSERT_TRUE(wait_until(
        [&] { return text_of("[data-shortcut='toggleWindow'] button") == "Ctrl+Alt + K"; }, 10s))
        << page_text();
    const auto stored = session_->execute(
        "return JSON.parse(localStorage.getItem('ostrel_shortcuts')).toggleWindow;");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ((*stored)["mod"], "Ctrl+Alt");
    EXPECT_EQ((*stored)["key"], "K");

    press("ctrl+alt+k");
    ASSERT_TRUE(wait_until([&] { return minimised(); }, 10s)) << property("WM_STATE");
    press("ctrl+alt+k");
    ASSERT_TRUE(wait_until([&] { return normal(); }, 10s)) << property("WM_STATE");
    // The old combination is free again: pressing it changes nothing.
    press("ctrl+shift+x");
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(normal());

    // Local storage reaches the disk shortly after it changes.
    std::this_thread::sleep_for(2s);
    ASSERT_NO_FATAL_FAILURE(close_app());
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    ASSERT_NO_FATAL_FAILURE(find_window(60s));
    ASSERT_TRUE(wait_until([&] { return normal(); }, 10s));
    // Registered at page start from the stored record.
    ASSERT_TRUE(wait_until(
        [&] {
            press("ctrl+alt+k");
            return wait_until([&] { return minimised(); }, 1s);
        },
        20s))
        << property("WM_STATE");
    press("ctrl+alt+k");
    EXPECT_TRUE(wait_until([&] { return normal(); }, 10s)) << property("WM_STATE");
}

TEST_F(SavedSettings, TourFromTheSignInScreenShowsItsDemonstrationRecord) {
    ASSERT_NO_FATAL_FAILURE(open_app(false));
    ASSERT_OK(session_->click(button_xpath("▶ Take a Tour")));
    ASSERT_TRUE(wait_for_text("Welcome to Ostrel", 10s)) << page_text();
    // The card moves to its new step's place within a frame or two: each
    // click waits for the step to show and settle.
    for (int step = 2; step <= 16; ++step) {
        ASSERT_OK(session_->click(button_xpath("Next →")));
        ASSERT_TRUE(wait_for_text(std::to_string(step) + " of 24", 10s)) << page_text();
        std::this_thread::sleep_for(150ms);
    }
    ASSERT_TRUE(wait_for_text("Review a session", 10s)) << page_text();
    EXPECT_TRUE(page_text().find("16 of 24") != std::string::npos);
    EXPECT_TRUE(page_text().find("Java Senior Interview — OOP & Concurrency") != std::string::npos)
        << page_text();
    save_screenshot("tour-step-16");
    ASSERT_OK(session_->click("//button[@aria-label='Close tour']"));
    EXPECT_TRUE(wait_for_text("Welcome back", 10s)) << page_text();
}

}  // namespace
}  // namespace ostrel::testing
