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

class StealthShortcut : public DrivenAppTest {
protected:
    void SetUp() override {
        DrivenAppTest::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        ASSERT_NO_FATAL_FAILURE(wait_for_page_start());
        ASSERT_NO_FATAL_FAILURE(find_window(60s));
    }

    bool active() {
        return tool({"xdotool", "getactivewindow"}).find(window_) != std::string::npos;
    }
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
    std::this_thread::sleep_for(patient(500ms));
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
    std::this_thread::sleep_for(patient(500ms));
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
