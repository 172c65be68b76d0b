/*
 * Tests how shortcut text becomes a shortcut and what the shortcut does. key_code_for_name maps a
 * key name to a W3C key code or refuses it, and modifiers_from_text turns modifier words into a
 * bit mask of Modifier values. try_register_shortcut combines the two, asks the app's shortcuts to
 * unregister all and register the one new shortcut, and installs a handler that calls
 * toggle_overlay_on_shortcut. That function queries and changes only the window registered as
 * "overlay"; the WindowApp and RecordingWindow doubles record every request so the tests can
 * compare the exact sequence.
 */
#include "main/global_shortcut.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "main/shortcut_keys.hpp"
#include "support/window_doubles.hpp"

using ostrel::Modifier;
using ostrel::Shortcut;
using ostrel::ShortcutState;
using ostrel::testing::RecordingWindow;
using ostrel::testing::WindowApp;

namespace {

// Each modifier as unsigned so expected masks can be written by OR-ing the bits.
constexpr unsigned kControl = static_cast<unsigned>(Modifier::Control);
constexpr unsigned kShift = static_cast<unsigned>(Modifier::Shift);
constexpr unsigned kAlt = static_cast<unsigned>(Modifier::Alt);
constexpr unsigned kSuper = static_cast<unsigned>(Modifier::Super);

struct KeyCase {
    std::string key;
    std::optional<std::string> code;  // nothing: refused
};

TEST(ShortcutKeys, KeyNamesMapToW3cCodes) {
    // Matching is case-insensitive over the whole text: aliases such as esc, Up and return map to
    // one code, function keys stop at F12 and take no leading zero, spaces are not trimmed,
    // letters map to KeyX-style codes although "KeyX" itself is refused, and only the listed
    // punctuation is known.
    const std::vector<KeyCase> cases = {
        {"esc", "Escape"},
        {"Escape", "Escape"},
        {"ESCAPE", "Escape"},
        {"Up", "ArrowUp"},
        {"ArrowUp", "ArrowUp"},
        {"down", "ArrowDown"},
        {"ARROWLEFT", "ArrowLeft"},
        {"right", "ArrowRight"},
        {"F1", "F1"},
        {"f12", "F12"},
        {"x", "KeyX"},
        {"X", "KeyX"},
        {"a", "KeyA"},
        {"z", "KeyZ"},
        {"0", "Digit0"},
        {"9", "Digit9"},
        {" ", "Space"},
        {"space", "Space"},
        {"'", "Quote"},
        {",", "Comma"},
        {"-", "Minus"},
        {".", "Period"},
        {"/", "Slash"},
        {";", "Semicolon"},
        {"=", "Equal"},
        {"[", "BracketLeft"},
        {"\\", "Backslash"},
        {"]", "BracketRight"},
        {"`", "Backquote"},
        {"tab", "Tab"},
        {"Enter", "Enter"},
        {"return", "Enter"},
        {"Delete", "Delete"},
        {"backspace", "Backspace"},
        // Unicode upper-casing: dotless i and long s have the upper case I and S.
        {"\u0131", "KeyI"},
        {"\u017f", "KeyS"},
        {"F13", std::nullopt},
        {"F0", std::nullopt},
        {"F01", std::nullopt},
        {"PageUp", std::nullopt},
        {"Home", std::nullopt},
        {"Insert", std::nullopt},
        {"Numpad1", std::nullopt},
        {"", std::nullopt},
        {"xx", std::nullopt},
        {" x", std::nullopt},
        {"Esc ", std::nullopt},
        {"!", std::nullopt},
        {"\u00e9", std::nullopt},  // é upper-cases to É, which is no key of the set
        {"KeyX", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ostrel::key_code_for_name(c.key), c.code) << "key \"" << c.key << "\"";
    }
}

TEST(ShortcutKeys, ModifierWordsAreFoundAnywhereInTheText) {
    // Words are searched for case-insensitively anywhere in the text, so separators do not matter
    // and "xctrlx" still finds ctrl; "CommandOrControl" yields Control through its "control" part,
    // while Cmd and Option add nothing.
    const std::vector<std::pair<std::string, unsigned>> cases = {
        {"", 0},
        {"Ctrl+Shift", kControl | kShift},
        {"ctrl shift alt", kControl | kShift | kAlt},
        {"Control", kControl},
        {"CommandOrControl", kControl},
        {"Alt", kAlt},
        {"Win", kSuper},
        {"Meta", kSuper},
        {"super", kSuper},
        {"Cmd", 0},
        {"Option", 0},
        {"shift,ctrl", kControl | kShift},
        {"Ctrl+Alt+Shift+Super", kControl | kShift | kAlt | kSuper},
        {"xctrlx", kControl},
        {"\u017fhift", kShift},  // long s upper-cases to S
    };
    for (const auto& [text, modifiers] : cases) {
        EXPECT_EQ(ostrel::modifiers_from_text(text), modifiers) << "modifiers \"" << text << "\"";
    }
}

class TryRegisterShortcut : public ::testing::Test {
protected:
    // window_ is reached only through this pointer; declared before app_, it is destroyed after
    // it.
    TryRegisterShortcut() { app_.windows["overlay"] = &window_; }

    RecordingWindow window_;
    WindowApp app_;
};

TEST_F(TryRegisterShortcut, ReplacesEveryShortcutWithTheNewOne) {
    // Modifiers and key are given in the user's spelling; the registered name uses the canonical
    // ones, as in "Control+Shift+KeyX".
    auto answer = ostrel::try_register_shortcut(app_, "Ctrl+Shift", "x");
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
    // Every registration first asks the shortcuts to unregister all, then registers the one new
    // shortcut.
    EXPECT_EQ(app_.shortcuts.calls,
              (std::vector<std::string>{"unregister_all", "register Control+Shift+KeyX"}));
    EXPECT_EQ(app_.shortcuts.last_shortcut, (Shortcut{kControl | kShift, "KeyX"}));

    answer = ostrel::try_register_shortcut(app_, "alt", "F12");
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
    // After the second call only "Alt+F12" remains, because unregister_all removed the first
    // shortcut.
    ASSERT_EQ(app_.shortcuts.registered.size(), 1u);
    EXPECT_TRUE(app_.shortcuts.registered.contains("Alt+F12"));
}

TEST_F(TryRegisterShortcut, CmdRegistersTheKeyAlone) {
    // Cmd contributes no modifier bit, so the shortcut is Escape alone.
    auto answer = ostrel::try_register_shortcut(app_, "Cmd", "Escape");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(app_.shortcuts.last_shortcut, (Shortcut{0, "Escape"}));
}

TEST_F(TryRegisterShortcut, UnknownKeyIsRefusedWithTheKeyAsSentAndKeepsTheOldShortcut) {
    ASSERT_TRUE(ostrel::try_register_shortcut(app_, "Ctrl+Shift", "X").value_or(false));
    // Clearing the record leaves only the requests made by the refused attempts below.
    app_.shortcuts.calls.clear();
    // The key reaches the error text unchanged, including the lower-case "pageup" and the empty
    // string.
    for (const std::string key : {"F13", "PageUp", "", "pageup", "\u00e9"}) {
        auto answer = ostrel::try_register_shortcut(app_, "Ctrl", key);
        // An unknown key is an error, not a false result, and is reported before any request to
        // the shortcuts.
        ASSERT_FALSE(answer.has_value()) << key;
        EXPECT_EQ(answer.error(), "Unknown key: " + key);
    }
    EXPECT_TRUE(app_.shortcuts.calls.empty()) << "the plug-in was touched";
    EXPECT_TRUE(app_.shortcuts.registered.contains("Control+Shift+KeyX"));
}

TEST_F(TryRegisterShortcut, RefusedRegistrationAnswersFalseAndLeavesNoneRegistered) {
    ASSERT_TRUE(ostrel::try_register_shortcut(app_, "Ctrl+Shift", "X").value_or(false));
    app_.shortcuts.refuse_register = true;
    // Refusing the register request answers false rather than an error; unregister_all has already
    // run, so not even the old shortcut stays.
    auto answer = ostrel::try_register_shortcut(app_, "Ctrl+Alt", "Delete");
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(app_.shortcuts.registered.empty());
}

TEST_F(TryRegisterShortcut, AFailedUnregisterDoesNotStopTheRegistration) {
    // The unregister failure is ignored and register still follows, as the recorded calls show.
    app_.shortcuts.refuse_unregister = true;
    auto answer = ostrel::try_register_shortcut(app_, "Ctrl", "Up");
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(*answer);
    EXPECT_EQ(app_.shortcuts.calls,
              (std::vector<std::string>{"unregister_all", "register Control+ArrowUp"}));
}

TEST_F(TryRegisterShortcut, TheRegisteredHandlerTogglesTheOverlay) {
    ASSERT_TRUE(ostrel::try_register_shortcut(app_, "Ctrl+Shift", "x").value_or(false));
    const Shortcut shortcut{kControl | kShift, "KeyX"};

    // deliver returns whether a handler was found for the shortcut; the first press minimises the
    // visible window.
    ASSERT_TRUE(app_.shortcuts.deliver(shortcut, ShortcutState::Pressed));
    EXPECT_TRUE(window_.minimized);
    // A release changes nothing, so the next press sees the minimised window and restores and
    // focuses it.
    ASSERT_TRUE(app_.shortcuts.deliver(shortcut, ShortcutState::Released));
    EXPECT_TRUE(window_.minimized);
    ASSERT_TRUE(app_.shortcuts.deliver(shortcut, ShortcutState::Pressed));
    EXPECT_FALSE(window_.minimized);
    EXPECT_TRUE(window_.focused);
}

// The overlay's answers to the two questions, and the requests a press makes.
struct ToggleCase {
    std::string name;
    bool visible;
    bool minimized;
    // Requests the window refuses; a refused query counts as false, a refused action is simply
    // dropped.
    std::set<std::string> refuse;
    std::vector<std::string> requests;
};

TEST(ToggleOverlayOnShortcut, PressActsOnTheWindowState) {
    // Restoring asks both questions, then unminimises, shows and focuses, in that order.
    const std::vector<std::string> restore = {"is_visible", "is_minimized", "unminimize", "show",
                                              "set_focus"};
    const std::vector<std::string> minimise = {"is_visible", "is_minimized", "minimize"};
    // The window is minimised only when it is known to be visible and not known to be minimised;
    // any other answer, including a refused query, leads to the restore steps, each of which is
    // tried even when an earlier one is refused.
    const std::vector<ToggleCase> cases = {
        {"visible", true, false, {}, minimise},
        {"visible and minimised", true, true, {}, restore},
        {"hidden", false, false, {}, restore},
        {"hidden and minimised", false, true, {}, restore},
        {"visibility unknown counts as hidden", true, false, {"is_visible"}, restore},
        {"minimised state unknown counts as not minimised", true, true, {"is_minimized"}, minimise},
        {"each restore step is tried", false, true, {"unminimize", "show"}, restore},
        {"refused minimise is ignored", true, false, {"minimize"}, minimise},
    };
    for (const auto& c : cases) {
        RecordingWindow window;
        window.visible = c.visible;
        window.minimized = c.minimized;
        window.refuse = c.refuse;
        WindowApp app;
        app.windows["overlay"] = &window;
        // A fresh window and app per case, so requests never carry over from an earlier case.
        ostrel::toggle_overlay_on_shortcut(app, Shortcut{kControl, "KeyX"}, ShortcutState::Pressed);
        EXPECT_EQ(window.requests, c.requests) << c.name;
    }
}

TEST(ToggleOverlayOnShortcut, ReleaseTouchesNothing) {
    for (bool visible : {true, false}) {
        RecordingWindow window;
        window.visible = visible;
        WindowApp app;
        app.windows["overlay"] = &window;
        // A release sends nothing, not even the two questions, whatever the window's state.
        ostrel::toggle_overlay_on_shortcut(app, Shortcut{kControl, "KeyX"},
                                           ShortcutState::Released);
        EXPECT_TRUE(window.requests.empty());
    }
}

TEST(ToggleOverlayOnShortcut, ActsOnlyOnTheOverlayWindow) {
    RecordingWindow other("settings");
    WindowApp app;
    app.windows["settings"] = &other;
    // With no window named "overlay" nothing is asked of any other window.
    ostrel::toggle_overlay_on_shortcut(app, Shortcut{kControl, "KeyX"}, ShortcutState::Pressed);
    EXPECT_TRUE(other.requests.empty());
}

}  // namespace
