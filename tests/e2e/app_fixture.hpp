#pragma once
// The real application under a private X server with a window manager, with
// its own fresh home, data and runtime folders.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_server.hpp"
#include "support/child_process.hpp"
#include "support/patience.hpp"
#include "support/pulse_daemon.hpp"
#include "webdriver_client.hpp"

namespace ostrel::testing {

using Environment = std::map<std::string, std::optional<std::string>>;

class AppTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The application's environment: the private display and folders.
    Environment environment() const;
    std::unique_ptr<ChildProcess> launch(const std::string& binary,
                                         const std::vector<std::string>& args = {});
    // The visible top-level window of the application, once it appears.
    std::optional<unsigned long> wait_for_window(std::chrono::milliseconds timeout);
    std::vector<unsigned long> visible_windows();
    // A tool's output (xprop, xwininfo, xdotool) on the private display.
    std::string tool(const std::vector<std::string>& argv);

    // Waits for the application's window and notes it in window_.
    void find_window(std::chrono::milliseconds timeout);
    // An X property of window_, as xprop prints it.
    std::string property(const std::string& name);
    // Whether window_ is minimised, shown, or has this _NET_WM_STATE atom.
    bool minimised();
    bool normal();
    bool has_state(const std::string& state);
    // Presses keys ("ctrl+shift+k") on the keyboard of the private display.
    void press(const std::string& keys);

    // The log's messages without their time stamps.
    std::vector<std::string> log_messages() const;
    bool wait_for_log(const std::string& message, std::chrono::milliseconds timeout) const;

    std::filesystem::path root_;
    std::filesystem::path data_home_;
    std::filesystem::path runtime_dir_;
    std::filesystem::path app_dir_;
    std::filesystem::path output_file_;
    std::unique_ptr<PrivateXServer> server_;
    // Set on top of the environment above (before the application starts).
    Environment extra_environment_;
    // The application's window, as xprop and xdotool take it (see find_window).
    std::string window_;
};

// The application started by WebKitWebDriver with automation on, and a
// WebDriver session on its web view. Its relay sends to a local AI server
// stand-in (ai_server_), never to the built-in server.
class DrivenAppTest : public AppTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Called in SetUp just before the application first starts: a test's
    // data files go in place here.
    virtual void before_first_start() {}

    // A new driver session, which starts the application. With
    // record_exit_code_ set, the application runs under a small shell that
    // notes its exit code for app_exit_code(). When no session can be opened
    // (an application built without automation), throws, which ends the test
    // as a failure.
    void start_app();
    // The exit code of the application started last (128 + signal for a
    // signal), once it has ended.
    std::optional<int> app_exit_code(std::chrono::milliseconds timeout);
    // Closes the window the way the page does, waits for the application to
    // end, and ends the session: the next start_app() finds the same profile.
    void close_app();
    // Starts WebKitWebDriver as driver_ and waits until it answers on port_.
    void start_driver();
    // Ends the application the driver started, and the driver.
    void stop_driver_and_application();

    // Waits until the page has loaded and the bridge is there.
    void wait_for_bridge();
    // Reloads the page with the default shortcuts stored, so it skips the
    // first-time shortcut set-up, and waits for the bridge.
    void reload_with_default_shortcuts();
    // That reload, then the microphone granted: the sign-in screen.
    void open_sign_in_screen();
    // Waits, besides, until the page has applied its stored stealth setting
    // (off on a fresh profile), which it does once at start: tests of the
    // window's state start after that.
    void wait_for_page_start();

    // What invoke answers for a value and for an error.
    static Json ok(const Json& value) { return Json{{"ok", value}}; }
    static Json error(const std::string& text) { return Json{{"error", text}}; }

    // Waits until the page's current local-storage value of each key is on
    // disk in the web view's profile, where the next start reads it: local
    // storage reaches the disk a little after the page changes it.
    void wait_for_local_storage_on_disk(const std::vector<std::string>& keys);

    // Waits until the page's visible text contains text.
    bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout);
    // Clicks the main screen's tab ("session", "saved" or "settings").
    void open_tab(const std::string& tab);
    // Signs the current account out from the Settings tab, signs in as email
    // and waits until signed in; then opens the Session tab.
    void switch_account(const std::string& email, const std::string& password);
    // The page's visible text.
    std::string page_text();
    // Writes the web view's picture to e2e-screens/<name>.png in the build
    // folder, once the fonts and the fade-in have settled.
    void save_screenshot(const std::string& name);

    // Starts a private PulseAudio daemon with these modules as pulse_, for the
    // application to reach (call it before SetUp starts the application);
    // skips or fails the test when PulseAudio cannot be had. The daemon is
    // stopped after the application.
    void start_pulse(const std::vector<std::string>& modules);

    bool record_exit_code_ = false;
    // Arguments of the application besides the fixture's own, for the next
    // start_app() (set before SetUp for the first).
    std::vector<std::string> app_args_;
    int port_ = 0;
    std::unique_ptr<AiServer> ai_server_;
    std::unique_ptr<ChildProcess> driver_;
    std::unique_ptr<WebDriverSession> session_;
    std::unique_ptr<ostrel::test::PulseDaemon> pulse_;
    // The application that start_app() runs: this build's, unless a
    // benchmark compares another build.
    std::string app_binary_ = OSTREL_APP_BINARY;
};

// The daemon modules of a call and a microphone: a sink "calls" and a source
// "mic" (described as "Test-Microphone") that hears what the sink plays.
std::vector<std::string> call_and_microphone_modules();

// Fails the current test with the error of a result that holds none.
#define ASSERT_OK(expression)                                              \
    do {                                                                   \
        const auto ostrel_status_ = (expression);                          \
        ASSERT_TRUE(ostrel_status_.has_value()) << ostrel_status_.error(); \
    } while (false)

// XPath of an element whose text is exactly text (no quotes in it), and of
// a button whose text is exactly label.
std::string text_xpath(const std::string& text);
std::string button_xpath(const std::string& label);

// Counts the messages equal to text.
int count(const std::vector<std::string>& messages, const std::string& text);
// How many times part occurs in text.
std::size_t occurrences(const std::string& text, std::string_view part);

}  // namespace ostrel::testing
