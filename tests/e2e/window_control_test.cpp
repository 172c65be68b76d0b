// The window requests behind stealth mode and the global show/hide shortcut,
// in the real application.

#include "app_fixture.hpp"
#include "shell/test_environment.hpp"
#include "webdriver_client.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

class WindowControl : public DrivenAppTest {
protected:
    void SetUp() override {
        DrivenAppTest::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        ASSERT_NO_FATAL_FAILURE(wait_for_page_start());
        auto window = wait_for_window(30s);
        ASSERT_TRUE(window.has_value());
        id_ = std::to_string(*window);
    }

    bool window_state_has(const std::string& atom) {
        return tool({"xprop", "-id", id_, "_NET_WM_STATE"}).find(atom) != std::string::npos;
    }
    bool wm_state_is(const std::string& state) {
        return tool({"xprop", "-id", id_, "WM_STATE"}).find(state) != std::string::npos;
    }

    std::string id_;
};

TEST_F(WindowControl, StealthSettingsReachTheWindowManager) {
    // Linux has no capture exclusion, so enabling reports that; the three
    // window settings are in effect all the same.
    EXPECT_EQ(session_->invoke("enable_stealth_mode"),
              (Json{{"error", "Requires Windows 10 2004+"}}));
    EXPECT_TRUE(wait_until([&] { return window_state_has("_NET_WM_STATE_ABOVE"); }, 10s));
    EXPECT_TRUE(wait_until([&] { return window_state_has("_NET_WM_STATE_SKIP_TASKBAR"); }, 10s));
    EXPECT_NE(tool({"xprop", "-id", id_, "WM_NORMAL_HINTS"}).find("maximum size: 400 by 650"),
              std::string::npos);
    EXPECT_EQ(session_->invoke("plugin:window|is_always_on_top"), (Json{{"ok", true}}));

    EXPECT_EQ(session_->invoke("disable_stealth_mode"), (Json{{"ok", "Stealth disabled"}}));
    EXPECT_TRUE(wait_until([&] { return !window_state_has("_NET_WM_STATE_ABOVE"); }, 10s));
    EXPECT_TRUE(wait_until([&] { return !window_state_has("_NET_WM_STATE_SKIP_TASKBAR"); }, 10s));
    const std::string hints = tool({"xprop", "-id", id_, "WM_NORMAL_HINTS"});
    EXPECT_EQ(hints.find("maximum size"), std::string::npos) << hints;
    EXPECT_NE(hints.find("minimum size: 320 by 400"), std::string::npos) << hints;
}

TEST_F(WindowControl, GlobalShortcutTogglesTheWindow) {
    EXPECT_EQ(
        session_->invoke("try_register_shortcut", {{"modifiers", "Ctrl+Shift"}, {"key", "x"}}),
        (Json{{"ok", true}}));
    // Visible and not minimised: the shortcut minimises.
    tool({"xdotool", "key", "ctrl+shift+x"});
    EXPECT_TRUE(wait_until([&] { return wm_state_is("Iconic"); }, 10s));
    // Minimised: it comes back and takes the focus.
    tool({"xdotool", "key", "ctrl+shift+x"});
    EXPECT_TRUE(wait_until([&] { return wm_state_is("Normal"); }, 10s));
    EXPECT_TRUE(wait_until(
        [&] {
            return tool({"xdotool", "getactivewindow"}).find(id_) != std::string::npos;
        },
        10s));
}

TEST_F(WindowControl, ShortcutHeldByAnotherProgramIsRefused) {
    Display* other = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_y), ControlMask | Mod1Mask, DefaultRootWindow(other),
             False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    EXPECT_EQ(session_->invoke("try_register_shortcut", {{"modifiers", "ctrl alt"}, {"key", "Y"}}),
              (Json{{"ok", false}}));
    XCloseDisplay(other);  // its grab ends with its connection
    EXPECT_EQ(session_->invoke("try_register_shortcut", {{"modifiers", "ctrl alt"}, {"key", "Y"}}),
              (Json{{"ok", true}}));
}

}  // namespace
}  // namespace ostrel::testing
