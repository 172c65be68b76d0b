// The global show/hide shortcut against other X clients, and together with
// stealth mode, on the real window under a private X server with a window
// manager, driven through WebKitWebDriver.

#include <chrono>
#include <string>
#include <thread>

#include "app_fixture.hpp"
#include "shell/test_environment.hpp"
#include "webdriver_client.hpp"

// Xlib last: its macros (Status, None, Bool) would clash with our names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

// Another X client on the same display that can try to hold key combinations.
class OtherXClient {
public:
    explicit OtherXClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~OtherXClient() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    OtherXClient(const OtherXClient&) = delete;
    OtherXClient& operator=(const OtherXClient&) = delete;

    bool connected() const { return display_ != nullptr; }

    // Grabs the combination on the root window; false when another client
    // holds it already.
    bool grab(unsigned int modifiers, KeySym keysym) {
        const KeyCode keycode = XKeysymToKeycode(display_, keysym);
        refused_ = false;
        XErrorHandler previous = XSetErrorHandler(&OtherXClient::on_error);
        XGrabKey(display_, keycode, modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(display_, False);
        XSetErrorHandler(previous);
        return !refused_;
    }

    void ungrab(unsigned int modifiers, KeySym keysym) {
        XUngrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers,
                   DefaultRootWindow(display_));
        XSync(display_, False);
    }

private:
    static int on_error(Display*, XErrorEvent* event) {
        if (event->error_code == BadAccess) refused_ = true;
        return 0;
    }
    static inline bool refused_ = false;
    Display* display_;
};

class StealthShortcut : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        OSTREL_REQUIRE_SERVICE(have_program("WebKitWebDriver"), "WebKitWebDriver");
        port_ = free_local_port();
        ASSERT_NE(port_, 0);
        driver_ = ChildProcess::start({"WebKitWebDriver", "--port=" + std::to_string(port_)},
                                      environment(), output_file_);
        ASSERT_NE(driver_, nullptr);
        ASSERT_TRUE(wait_until(
            [&] {
                return webdriver_request("GET",
                                         "http://127.0.0.1:" + std::to_string(port_) + "/status",
                                         std::nullopt, std::chrono::seconds(2))
                    .has_value();
            },
            20s));
        auto session = WebDriverSession::create(port_, OSTREL_APP_BINARY, {"--automation"});
        ASSERT_TRUE(session.has_value()) << session.error();
        session_ = std::move(*session);
        ASSERT_TRUE(wait_until(
            [&] {
                auto ready = session_->execute(
                    "return document.readyState === 'complete' && !!window.__OSTREL__;");
                return ready && *ready == Json(true);
            },
            30s, 200ms));
        auto window = wait_for_window(60s);
        ASSERT_TRUE(window.has_value());
        window_ = std::to_string(*window);
    }
    void TearDown() override {
        session_.reset();
        if (driver_) driver_->stop();
        AppTest::TearDown();
    }

    Json ok(const Json& value) { return Json{{"ok", value}}; }
    Json error(const std::string& text) { return Json{{"error", text}}; }

    std::string property(const std::string& name) { return tool({"xprop", "-id", window_, name}); }
    bool minimised() { return property("WM_STATE").find("Iconic") != std::string::npos; }
    bool normal() { return property("WM_STATE").find("Normal") != std::string::npos; }
    bool active() {
        return tool({"xdotool", "getactivewindow"}).find(window_) != std::string::npos;
    }
    bool has_state(const std::string& state) {
        return property("_NET_WM_STATE").find(state) != std::string::npos;
    }
    void press(const std::string& keys) { tool({"xdotool", "key", keys}); }

    int port_ = 0;
    std::unique_ptr<ChildProcess> driver_;
    std::unique_ptr<WebDriverSession> session_;
    std::string window_;
};

TEST_F(StealthShortcut, CombinationHeldByAnotherClientAnswersFalseAndLeavesNoneRegistered) {
    ASSERT_TRUE(wait_until([&] { return normal(); }, 10s));
    OtherXClient holder(environment().at("DISPLAY").value());
    ASSERT_TRUE(holder.connected());
    ASSERT_TRUE(holder.grab(ControlMask | Mod1Mask, XK_k)) << "Ctrl+Alt+K is taken already";

    EXPECT_EQ(
        session_->invoke("try_register_shortcut", {{"modifiers", "Ctrl+Shift"}, {"key", "X"}}),
        ok(true));
    // The application holds Ctrl+Shift+X now: another client cannot take it.
    EXPECT_FALSE(holder.grab(ControlMask | ShiftMask, XK_x));

    EXPECT_EQ(session_->invoke("try_register_shortcut", {{"modifiers", "ctrl alt"}, {"key", "k"}}),
              ok(false));
    // The earlier shortcut was given up: another client can take it, and
    // pressing it does nothing to the window.
    EXPECT_TRUE(holder.grab(ControlMask | ShiftMask, XK_x));
    holder.ungrab(ControlMask | ShiftMask, XK_x);
    press("ctrl+shift+x");
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(normal());
}

TEST_F(StealthShortcut, StealthWindowWithoutTaskbarButtonComesBackWithTheShortcut) {
    ASSERT_TRUE(wait_until([&] { return normal(); }, 10s));
    EXPECT_EQ(session_->invoke("enable_stealth_mode"), error("Requires Windows 10 2004+"));
    EXPECT_EQ(session_->invoke("try_register_shortcut", {{"modifiers", "Alt"}, {"key", "f12"}}),
              ok(true));
    // A key outside the accepted set is refused and the shortcut stays.
    EXPECT_EQ(session_->invoke("try_register_shortcut", {{"modifiers", "Alt"}, {"key", "F13"}}),
              error("Unknown key: F13"));

    // The key alone is not the shortcut.
    press("F12");
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(normal());

    press("alt+F12");
    ASSERT_TRUE(wait_until([&] { return minimised(); }, 10s)) << property("WM_STATE");
    EXPECT_TRUE(has_state("_NET_WM_STATE_SKIP_TASKBAR"));
    press("alt+F12");
    ASSERT_TRUE(wait_until([&] { return normal(); }, 10s)) << property("WM_STATE");
    EXPECT_TRUE(wait_until([&] { return active(); }, 10s)) << "the window did not take the focus";
    EXPECT_TRUE(has_state("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(has_state("_NET_WM_STATE_ABOVE"));
}

}  // namespace
}  // namespace ostrel::testing
