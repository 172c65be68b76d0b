/*
 * Tests startup: the header that write_start_header puts in the log, the log lines of setup_hook,
 * and how a second launch brings back the overlay window. RecordingWindow records each window
 * request by name and can be told to fail them all. OneWindowApp records every label it is asked
 * for and hands out its one window only for "overlay". log_messages reads the log back and strips
 * the timestamp prefix, so tests compare only the message text.
 */
#include "main/startup.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "main/log.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel {
namespace {

using testing::TempDataHome;

// A window that records its requests and fails those it is told to.
class RecordingWindow final : public WindowHandle {
public:
    std::vector<std::string> calls;
    // When set, every request is still recorded but then returns the error "refused".
    bool fail = false;

    std::string label() const override { return "overlay"; }
    Status set_always_on_top(bool) override { return record("set_always_on_top"); }
    Status set_skip_taskbar(bool) override { return record("set_skip_taskbar"); }
    Status set_resizable(bool) override { return record("set_resizable"); }
    Status minimize() override { return record("minimize"); }
    Status unminimize() override { return record("unminimize"); }
    Status show() override { return record("show"); }
    Status set_focus() override { return record("set_focus"); }
    // Queries are not recorded and always succeed.
    Result<bool> is_visible() override { return true; }
    Result<bool> is_minimized() override { return false; }
    Result<std::uintptr_t> native_handle() override { return 1; }

private:
    Status record(const std::string& call) {
        calls.push_back(call);
        if (fail) return std::unexpected(std::string("refused"));
        return {};
    }
};

class OneWindowApp final : public AppHandle {
public:
    explicit OneWindowApp(WindowHandle* window) : window_(window) {}
    std::vector<std::string> lookups;
    void emit(std::string_view, const Json&) override {}
    WindowHandle* get_window(std::string_view label) override {
        lookups.emplace_back(label);
        // Any other label yields null, as it would for a missing window.
        return label == "overlay" ? window_ : nullptr;
    }
    std::optional<std::filesystem::path> resource_dir() override { return std::nullopt; }
    // Aborts the run if reached; none of these tests may use global shortcuts.
    GlobalShortcuts& global_shortcuts() override { std::abort(); }

private:
    WindowHandle* window_;
};

// A last line without a newline is still kept, and a trailing newline adds no empty line: "a\nb\n"
// gives {"a", "b"}.
std::vector<std::string> log_messages(const TempDataHome& home) {
    std::vector<std::string> lines;
    std::string text = testing::read_file(home.log_dir() / "ostrel.log");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // When no newline remains, end is npos and substr takes the rest of the text.
        std::string line = text.substr(start, end - start);
        // "[YYYY-MM-DD HH:MM:SS] " is 22 bytes.
        lines.push_back(line.size() >= 22 ? line.substr(22) : line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

TEST(Startup, HeaderIsASeparatorOf29BoxCharactersThenTheVersion) {
    TempDataHome home;
    write_start_header();
    const auto lines = log_messages(home);
    // Exactly two lines: the separator line, then the version line.
    ASSERT_EQ(lines.size(), 2u);
    std::string separator;
    for (int i = 0; i < 29; ++i) separator += "\xE2\x94\x80";  // U+2500
    EXPECT_EQ(lines[0], separator);
    EXPECT_EQ(lines[1], "App started v1.0.0");
}

TEST(Startup, SetupHookLogsConfiguringThenReadyAndSucceeds) {
    TempDataHome home;
    RecordingWindow window;
    OneWindowApp app(&window);
    EXPECT_TRUE(setup_hook(app).has_value());
    EXPECT_EQ(log_messages(home), (std::vector<std::string>{"Configuring...", "Ready"}));
    // It leaves the window alone.
    EXPECT_TRUE(window.calls.empty());
}

TEST(Startup, SecondInstanceRestoresShowsAndFocusesTheOverlay) {
    // Runs once with every window request succeeding and once with every one failing.
    for (bool failing : {false, true}) {
        RecordingWindow window;
        window.fail = failing;
        OneWindowApp app(&window);
        show_overlay_on_second_instance(app, {"ostrel", "--flag"}, "/somewhere");
        EXPECT_EQ(app.lookups, (std::vector<std::string>{"overlay"}));
        // Every request is made, in order, even when the earlier ones fail.
        EXPECT_EQ(window.calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}))
            << "failing=" << failing;
    }
}

TEST(Startup, SecondInstanceWithoutAWindowDoesNothing) {
    OneWindowApp app(nullptr);
    // With no overlay window, the lookup still happens once and nothing else is done.
    show_overlay_on_second_instance(app, {}, "");
    EXPECT_EQ(app.lookups, (std::vector<std::string>{"overlay"}));
}

}  // namespace
}  // namespace ostrel
