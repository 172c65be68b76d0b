/*
 * Checks two pure mappings first: W3C key codes to X keysyms, and modifier bits to X11 masks. The
 * fixture tests then start a private X server and open one display connection, which the grabber
 * and the event loop in collect share. Each fixture test grabs a combination, sends keys through
 * xdotool and reads back the matches the grabber interprets from the raw events. The grabber is
 * built on first use and destroyed in TearDown before the connection closes. These tests depend on
 * Xvfb and xdotool, which SetUp checks with OSTREL_REQUIRE_SERVICE.
 */
#include "shell/x11_key_grabber.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "support/child_process.hpp"
#include "test_environment.hpp"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace ostrel::shell {
namespace {

using testing::PrivateXServer;
using testing::run_program;

// The Control and Shift bits of Modifier ORed together; this is the modifier set for most grabs
// below, and the same bits are passed to x11_modifier_mask.
constexpr unsigned kCtrlShift =
    static_cast<unsigned>(Modifier::Control) | static_cast<unsigned>(Modifier::Shift);

TEST(KeyCodes, MapW3cCodesToKeysyms) {
    const std::pair<std::string_view, unsigned long> cases[] = {
        {"KeyA", XK_a},
        {"KeyX", XK_x},
        {"KeyZ", XK_z},
        {"Digit0", XK_0},
        {"Digit9", XK_9},
        {"F1", XK_F1},
        {"F12", XK_F12},
        {"ArrowUp", XK_Up},
        {"ArrowDown", XK_Down},
        {"ArrowLeft", XK_Left},
        {"ArrowRight", XK_Right},
        {"Escape", XK_Escape},
        {"Space", XK_space},
        {"Quote", XK_apostrophe},
        {"Comma", XK_comma},
        {"Minus", XK_minus},
        {"Period", XK_period},
        {"Slash", XK_slash},
        {"Semicolon", XK_semicolon},
        {"Equal", XK_equal},
        {"BracketLeft", XK_bracketleft},
        {"Backslash", XK_backslash},
        {"BracketRight", XK_bracketright},
        {"Backquote", XK_grave},
        {"Tab", XK_Tab},
        {"Enter", XK_Return},
        {"Delete", XK_Delete},
        {"Backspace", XK_BackSpace},
    };
    for (const auto& [code, keysym] : cases) {
        // The code is streamed into the failure message so a failing row names its key.
        EXPECT_EQ(keysym_for_code(code), keysym) << code;
    }
    // Each bad code breaks the pattern in one way: an empty or bare prefix, two letters, a
    // lowercase letter, no digit or two digits, F0, a leading zero, F25 or a letter after F, wrong
    // case, and a name not in the table.
    for (std::string_view bad : {"", "Key", "KeyAA", "Keya", "Digit", "Digit10", "F0", "F01", "F25",
                                 "Fx", "arrowup", "Unidentified"}) {
        EXPECT_FALSE(keysym_for_code(bad).has_value()) << bad;
    }
}

TEST(KeyCodes, ModifierMasks) {
    // No modifier bits give an empty mask, so a plain key grab carries no modifiers.
    EXPECT_EQ(x11_modifier_mask(0), 0u);
    EXPECT_EQ(x11_modifier_mask(kCtrlShift), static_cast<unsigned>(ControlMask | ShiftMask));
    // Alt maps to Mod1 and Super to Mod4, the modifier bits X uses for them here.
    EXPECT_EQ(x11_modifier_mask(static_cast<unsigned>(Modifier::Alt)),
              static_cast<unsigned>(Mod1Mask));
    EXPECT_EQ(x11_modifier_mask(static_cast<unsigned>(Modifier::Super)),
              static_cast<unsigned>(Mod4Mask));
}

class KeyGrabs : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = PrivateXServer::start(false);
        OSTREL_REQUIRE_SERVICE(server_ != nullptr, "Xvfb");
        OSTREL_REQUIRE_SERVICE(testing::have_program("xdotool"), "xdotool");
        // Both the grabber and collect read this one connection, so the events the grab produces
        // arrive here.
        display_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        // The grabber was built on display_, so it is destroyed while the connection is still
        // open.
        grabber_.reset();
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    X11KeyGrabber& grabber() {
        // Built on first use, after SetUp has opened display_.
        if (!grabber_) grabber_ = std::make_unique<X11KeyGrabber>(display_);
        return *grabber_;
    }

    void xdotool(std::vector<std::string> args) {
        // The program name goes first, and DISPLAY points xdotool at the private server; a missing
        // result fails the assertion.
        args.insert(args.begin(), "xdotool");
        ASSERT_TRUE(run_program(args, {{"DISPLAY", server_->display()}}).has_value());
    }

    // Reads the grabber's display for a while and interprets what arrives.
    std::vector<X11KeyGrabber::Match> collect(std::chrono::milliseconds duration) {
        std::vector<X11KeyGrabber::Match> matches;
        const auto deadline = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < deadline) {
            // Takes every event already queued before waiting, so a burst of press and release
            // events is read in one round.
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (auto match = grabber().interpret(event)) matches.push_back(*match);
            }
            // Waits at most 20 ms for data on the connection, so the deadline is checked often; an
            // idle 500 ms run makes about 25 rounds.
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&fd, 1, 20);
        }
        return matches;
    }

    std::unique_ptr<PrivateXServer> server_;
    Display* display_ = nullptr;
    std::unique_ptr<X11KeyGrabber> grabber_;
};

TEST_F(KeyGrabs, PressAndReleaseOfTheCombination) {
    ASSERT_TRUE(grabber().grab({kCtrlShift, "KeyX"}).has_value());
    xdotool({"key", "ctrl+shift+x"});
    auto matches = collect(std::chrono::milliseconds(500));
    // One xdotool "key" presses and releases the keys, so exactly two matches come back.
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].shortcut, (Shortcut{kCtrlShift, "KeyX"}));
    EXPECT_EQ(matches[0].state, ShortcutState::Pressed);
    EXPECT_EQ(matches[1].state, ShortcutState::Released);
}

TEST_F(KeyGrabs, OtherModifiersDoNotMatch) {
    ASSERT_TRUE(grabber().grab({kCtrlShift, "KeyX"}).has_value());
    // Each of these differs from the grab by one thing: Shift missing, no modifiers at all, or
    // another key.
    xdotool({"key", "ctrl+x"});
    xdotool({"key", "x"});
    xdotool({"key", "ctrl+shift+y"});
    EXPECT_TRUE(collect(std::chrono::milliseconds(400)).empty());
}

TEST_F(KeyGrabs, CapsLockAndNumLockDoNotMatter) {
    ASSERT_TRUE(grabber().grab({kCtrlShift, "KeyX"}).has_value());
    // Toggling Caps Lock and Num Lock changes the lock bits in the state of later events, yet the
    // grab must still match.
    xdotool({"key", "Caps_Lock"});
    xdotool({"key", "Num_Lock"});
    xdotool({"key", "ctrl+shift+x"});
    auto matches = collect(std::chrono::milliseconds(500));
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].state, ShortcutState::Pressed);
}

TEST_F(KeyGrabs, HoldingTheKeysPressesOnce) {
    ASSERT_TRUE(grabber().grab({kCtrlShift, "F5"}).has_value());
    // keydown holds the keys without releasing them, so the server may auto-repeat F5 while
    // collect runs.
    xdotool({"keydown", "ctrl+shift+F5"});
    // Long enough for the server's auto-repeat to start.
    auto held = collect(std::chrono::milliseconds(1200));
    // F5 goes up first while Control and Shift are still held.
    xdotool({"keyup", "F5"});
    xdotool({"keyup", "ctrl+shift"});
    auto released = collect(std::chrono::milliseconds(300));
    // Auto-repeat during the 1200 ms must not add a second Pressed match.
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].state, ShortcutState::Pressed);
    // Letting go of the key ends the press even with the modifiers down.
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].state, ShortcutState::Released);
    // And the next press counts again.
    xdotool({"key", "ctrl+shift+F5"});
    // A fresh press and release after the release gives both matches again.
    EXPECT_EQ(collect(std::chrono::milliseconds(400)).size(), 2u);
}

TEST_F(KeyGrabs, CombinationHeldByAnotherClientIsRefused) {
    Display* other = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(other, nullptr);
    // A second client grabs the same keycode with Control and Shift on the root window; XSync
    // makes sure the server has the grab before ours is tried.
    const KeyCode x = XKeysymToKeycode(other, XK_x);
    XGrabKey(other, x, ControlMask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);

    auto refused = grabber().grab({kCtrlShift, "KeyX"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "The key combination is already taken by another program");
    // Other combinations are still free.
    EXPECT_TRUE(grabber().grab({kCtrlShift, "KeyY"}).has_value());

    // Once the other client lets go and the server has processed that, the same grab succeeds.
    XUngrabKey(other, x, ControlMask | ShiftMask, DefaultRootWindow(other));
    XSync(other, False);
    EXPECT_TRUE(grabber().grab({kCtrlShift, "KeyX"}).has_value());
    XCloseDisplay(other);
}

TEST_F(KeyGrabs, UngrabAllFreesTheCombinationsForOthers) {
    ASSERT_TRUE(grabber().grab({kCtrlShift, "KeyX"}).has_value());
    // A second grab of a combination this grabber already holds is refused.
    auto again = grabber().grab({kCtrlShift, "KeyX"});
    EXPECT_FALSE(again.has_value());
    grabber().ungrab_all();
    xdotool({"key", "ctrl+shift+x"});
    // After ungrab_all the keys produce no matches on this connection.
    EXPECT_TRUE(collect(std::chrono::milliseconds(300)).empty());

    // Another client can now take it without an access error.
    Display* other = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(other, nullptr);
    {
        // Scoped so this grabber is destroyed before its connection is closed.
        X11KeyGrabber other_grabber(other);
        EXPECT_TRUE(other_grabber.grab({kCtrlShift, "KeyX"}).has_value());
    }
    XCloseDisplay(other);
}

TEST_F(KeyGrabs, UnknownKeyIsRefused) {
    // An unknown code fails before anything reaches the server, with the code named in the error.
    auto refused = grabber().grab({kCtrlShift, "Unidentified"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Unsupported key code: Unidentified");
}

}  // namespace
}  // namespace ostrel::shell
