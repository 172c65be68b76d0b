/*
 * Tests enable_stealth_mode and disable_stealth_mode against a RecordingWindow and a
 * ScriptedDisplayAffinity whose journal is the window's request list, so window settings, the
 * native handle lookup and affinity calls are checked as one ordered sequence. Enabling sets the
 * window always on top, hidden from the taskbar and fixed in size, then applies the affinity.
 * Disabling clears the affinity first and restores the window settings only if that succeeds.
 * Failed window settings are ignored, but a failed handle lookup or a refused affinity is returned
 * as the error. Each accepted affinity change writes one "Display mode changed" log line, which
 * display_mode_lines counts.
 */
#include "main/stealth_mode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/dispatcher.hpp"
#include "platform/display_affinity.hpp"
#include "support/recording_responder.hpp"
#include "support/scripted_display_affinity.hpp"
#include "support/temp_data_home.hpp"
#include "support/window_doubles.hpp"

using ostrel::testing::read_file;
using ostrel::testing::RecordingWindow;
using ostrel::testing::ScriptedDisplayAffinity;
using ostrel::testing::TempDataHome;
using Requests = std::vector<std::string>;

namespace {

class StealthMode : public ::testing::Test {
protected:
    // Pointing the affinity's journal at the window's list puts affinity calls and window requests
    // into one record.
    StealthMode() { affinity_.journal = &window_.requests; }

    // Each search starts one byte past the last match, so every line is counted once.
    int display_mode_lines() const {
        const std::string log = read_file(home_.log_dir() / "ostrel.log");
        int count = 0;
        for (std::size_t at = log.find("] Display mode changed\n"); at != std::string::npos;
             at = log.find("] Display mode changed\n", at + 1)) {
            ++count;
        }
        return count;
    }

    TempDataHome home_;
    RecordingWindow window_;
    ScriptedDisplayAffinity affinity_;
};

TEST_F(StealthMode, EnableSetsTheWindowThenExcludesItFromCapture) {
    auto answer = ostrel::enable_stealth_mode(window_, affinity_);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "Stealth enabled");
    // The window settings come first, then the handle is fetched and the affinity is applied to
    // it.
    EXPECT_EQ(window_.requests,
              (Requests{"set_always_on_top(true)", "set_skip_taskbar(true)", "set_resizable(false)",
                        "native_handle", "display_affinity(0x11)"}));
    ASSERT_EQ(affinity_.calls.size(), 1u);
    // The affinity is applied to the exact handle the window reported.
    EXPECT_EQ(affinity_.calls[0].first, window_.handle);
    EXPECT_EQ(display_mode_lines(), 1);
}

TEST_F(StealthMode, DisableLiftsTheExclusionThenRestoresTheWindow) {
    ASSERT_TRUE(ostrel::enable_stealth_mode(window_, affinity_).has_value());
    // Clearing the list leaves only the requests that disable makes.
    window_.requests.clear();
    auto answer = ostrel::disable_stealth_mode(window_, affinity_);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "Stealth disabled");
    EXPECT_EQ(window_.requests,
              (Requests{"native_handle", "display_affinity(0)", "set_always_on_top(false)",
                        "set_skip_taskbar(false)", "set_resizable(true)"}));
    EXPECT_FALSE(window_.always_on_top);
    EXPECT_FALSE(window_.skip_taskbar);
    EXPECT_TRUE(window_.resizable);
    // One line from enabling and one from disabling.
    EXPECT_EQ(display_mode_lines(), 2);
}

TEST_F(StealthMode, RefusedExclusionKeepsTheWindowSettingsAndDisableStillWorks) {
    // The script accepts only WDA_NONE, so excluding is refused but clearing still succeeds.
    affinity_.accepted = {ostrel::platform::WDA_NONE};
    auto enabled = ostrel::enable_stealth_mode(window_, affinity_);
    ASSERT_FALSE(enabled.has_value());
    EXPECT_EQ(enabled.error(), "Requires Windows 10 2004+");
    // Settings applied before the refusal stay in place; they are not rolled back.
    EXPECT_TRUE(window_.always_on_top);
    EXPECT_TRUE(window_.skip_taskbar);
    EXPECT_FALSE(window_.resizable);
    // A refused change writes no log line.
    EXPECT_EQ(display_mode_lines(), 0);

    auto disabled = ostrel::disable_stealth_mode(window_, affinity_);
    ASSERT_TRUE(disabled.has_value()) << disabled.error();
    EXPECT_EQ(*disabled, "Stealth disabled");
    EXPECT_FALSE(window_.always_on_top);
    EXPECT_FALSE(window_.skip_taskbar);
    EXPECT_TRUE(window_.resizable);
    EXPECT_EQ(display_mode_lines(), 1);
}

TEST_F(StealthMode, RefusedClearingChangesNothing) {
    ASSERT_TRUE(ostrel::enable_stealth_mode(window_, affinity_).has_value());
    // With nothing accepted, clearing is refused as well.
    affinity_.accepted = {};
    window_.requests.clear();
    auto disabled = ostrel::disable_stealth_mode(window_, affinity_);
    ASSERT_FALSE(disabled.has_value());
    EXPECT_EQ(disabled.error(), "Failed");
    // Disable stops at the refused affinity call and leaves the window settings as they were.
    EXPECT_EQ(window_.requests, (Requests{"native_handle", "display_affinity(0)"}));
    EXPECT_TRUE(window_.always_on_top);
    EXPECT_EQ(display_mode_lines(), 1);
}

TEST_F(StealthMode, NativeHandleErrorIsAnsweredAndStopsBeforeTheAffinity) {
    // Only the handle lookup fails; its error text is passed through unchanged.
    window_.refuse = {"native_handle"};
    auto enabled = ostrel::enable_stealth_mode(window_, affinity_);
    ASSERT_FALSE(enabled.has_value());
    EXPECT_EQ(enabled.error(), "native_handle was refused");
    EXPECT_EQ(window_.requests, (Requests{"set_always_on_top(true)", "set_skip_taskbar(true)",
                                          "set_resizable(false)", "native_handle"}));
    EXPECT_TRUE(window_.always_on_top);

    window_.requests.clear();
    auto disabled = ostrel::disable_stealth_mode(window_, affinity_);
    ASSERT_FALSE(disabled.has_value());
    EXPECT_EQ(disabled.error(), "native_handle was refused");
    EXPECT_EQ(window_.requests, (Requests{"native_handle"}));
    // Neither direction reaches the affinity, and nothing is logged.
    EXPECT_TRUE(affinity_.calls.empty());
    EXPECT_EQ(display_mode_lines(), 0);
}

TEST_F(StealthMode, RefusedWindowSettingsAreIgnored) {
    window_.refuse = {"set_always_on_top", "set_skip_taskbar", "set_resizable"};
    auto enabled = ostrel::enable_stealth_mode(window_, affinity_);
    ASSERT_TRUE(enabled.has_value());
    EXPECT_EQ(*enabled, "Stealth enabled");
    auto disabled = ostrel::disable_stealth_mode(window_, affinity_);
    ASSERT_TRUE(disabled.has_value());
    EXPECT_EQ(*disabled, "Stealth disabled");
    // All ten requests are still made, five for enable and five for disable, despite the refusals.
    EXPECT_EQ(window_.requests.size(), 10u);
}

TEST_F(StealthMode, EnablingTwiceRepeatsEveryStep) {
    ASSERT_TRUE(ostrel::enable_stealth_mode(window_, affinity_).has_value());
    ASSERT_TRUE(ostrel::enable_stealth_mode(window_, affinity_).has_value());
    // Enabling again is not skipped: both calls make all five requests, and each writes a log
    // line.
    EXPECT_EQ(window_.requests.size(), 10u);
    EXPECT_EQ(display_mode_lines(), 2);
}

// X11 cannot keep a window out of screen capture.
TEST_F(StealthMode, OnThisSystemExclusionIsRefusedAndClearingAccepted) {
    // The overloads without an affinity argument use the platform's own.
    auto enabled = ostrel::enable_stealth_mode(window_);
    ASSERT_FALSE(enabled.has_value());
    EXPECT_EQ(enabled.error(), "Requires Windows 10 2004+");
    EXPECT_TRUE(window_.always_on_top);
    EXPECT_TRUE(window_.skip_taskbar);
    EXPECT_FALSE(window_.resizable);

    auto disabled = ostrel::disable_stealth_mode(window_);
    ASSERT_TRUE(disabled.has_value()) << disabled.error();
    EXPECT_EQ(*disabled, "Stealth disabled");
    EXPECT_FALSE(window_.always_on_top);
}

// make_request passes window_ as the calling window, so each handler acts on it and its result
// becomes the recorded answer.
TEST_F(StealthMode, CommandsActOnTheCallingWindow) {
    ostrel::AppState app_state;
    ostrel::PipelineMutex pipeline;
    ostrel::ManagedStates states{app_state, pipeline};
    ostrel::testing::RecordingResponder enable;
    ASSERT_TRUE(ostrel::invoke_handler(
        ostrel::testing::make_request("enable_stealth_mode", ostrel::Json::object(), enable,
                                      nullptr, &window_),
        states));
    auto enabled = enable.answer();
    ASSERT_TRUE(enabled.has_value());
    // The refusal comes back as a rejection whose error holds the refusal text.
    EXPECT_FALSE(enabled->resolved);
    EXPECT_EQ(enabled->error, "Requires Windows 10 2004+");
    EXPECT_TRUE(window_.always_on_top);

    ostrel::testing::RecordingResponder disable;
    ASSERT_TRUE(ostrel::invoke_handler(
        ostrel::testing::make_request("disable_stealth_mode", ostrel::Json::object(), disable,
                                      nullptr, &window_),
        states));
    auto disabled = disable.answer();
    ASSERT_TRUE(disabled.has_value());
    EXPECT_TRUE(disabled->resolved);
    EXPECT_EQ(disabled->value, "Stealth disabled");
    EXPECT_FALSE(window_.always_on_top);
}

}  // namespace
