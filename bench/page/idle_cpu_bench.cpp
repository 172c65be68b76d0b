// What a quiet window costs: the CPU time of the application's whole process
// tree (the application and the web view's processes) while the page shows a
// screen that does not change, or changes only by its own animation, under
// Xvfb (software rendering, the worst case), driven by WebKitWebDriver with
// the AI server stand-in and a private PulseAudio daemon.
//
//   bench_page_idle [--seconds N] [--app BINARY] [--out FILE] [gtest flags]
//
// Screens, in the order a user meets them: the connecting spinner (the
// server's health check failing), the sign-in form, the main screen without
// a session, the saved list, the settings, and the listening indicator of a
// live session (it needs the test fixtures' synthetic models built).
// Each is measured over N seconds (default 60) after it settled.
//
// Reference, measured in the same run on the same X server: a bare WebKitGTK
// window of the same size showing a static page (bench_page_bare_view).
// Goals: under 1 % of a core for a screen that does not change, under 5 % for
// an animated one. A missed goal fails the run (non-zero exit). --app
// measures another build of the application (the before figures of a
// change). Results are printed and written to FILE (default
// bench_page_idle_results.txt). The application is driven through
// WebKitWebDriver, so it must be built with OSTREL_AUTOMATION=ON (the test
// configuration is; a release build for figures without the sanitizers
// needs it set).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "../driven_app_bench.hpp"
#include "live_session.hpp"
#include "support/process_tree.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kStaticGoal = 1.0;    // % of one core
constexpr double kAnimatedGoal = 5.0;  // % of one core
// A screen has settled once its fade-in, fonts and first requests are done.
constexpr auto kSettle = 5s;

int g_seconds = 60;
int g_runs = 1;  // the common flag; one pass of the screens is the measurement
std::string g_out = "bench_page_idle_results.txt";
std::string g_app;

struct Result {
    std::string screen;
    bool animated = false;
    double percent = 0;  // of one core
    std::string note;    // the window's focus, and what else ran
};
double g_reference = -1;
std::vector<Result> g_results;

// Clock ticks of user and system time of the process (all its threads).
long long process_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // From the third field on: utime is the 14th, stime the 15th.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return utime + stime;
}

// The share of one core that the process tree used over the measuring time,
// after the settling time, in per cent: in all and per process name.
struct TreeCpu {
    double percent = 0;
    std::map<std::string, double> by_process;
};

TreeCpu tree_cpu(pid_t root) {
    std::this_thread::sleep_for(kSettle);
    const auto ticks = [&] {
        std::map<pid_t, std::pair<std::string, long long>> out;
        for (pid_t pid : process_tree(root)) out[pid] = {process_name(pid), process_ticks(pid)};
        return out;
    };
    const auto before = ticks();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(g_seconds));
    const auto after = ticks();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double scale = 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
    TreeCpu result;
    for (const auto& [pid, entry] : after) {
        const auto was = before.find(pid);
        const long long used = entry.second - (was == before.end() ? 0 : was->second.second);
        result.percent += static_cast<double>(used) * scale;
        result.by_process[entry.first] += static_cast<double>(used) * scale;
    }
    return result;
}

// "WebKitWebProcess 1.20 %, ostrel 0.10 %, ..."
std::string breakdown(const TreeCpu& cpu) {
    std::string out;
    char part[128];
    for (const auto& [name, percent] : cpu.by_process) {
        std::snprintf(part, sizeof part, "%s%s %.2f %%", out.empty() ? "" : ", ", name.c_str(),
                      percent);
        out += part;
    }
    return out;
}

class IdleCpuBench : public LiveSessionTest {
protected:
    void SetUp() override {
        if (!g_app.empty()) app_binary_ = g_app;
        LiveSessionTest::SetUp();
    }

    // The application's process: the driver's child.
    pid_t app_pid() {
        for (pid_t pid : process_tree(driver_->pid())) {
            if (pid == driver_->pid()) continue;
            std::error_code ec;
            const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
            if (!ec && exe.filename() == fs::path(app_binary_).filename()) return pid;
        }
        return 0;
    }

    void measure(const std::string& screen, bool animated, const std::string& note = {}) {
        const pid_t app = app_pid();
        ASSERT_NE(app, 0) << "the application's process is not there";
        // Looping animations stand still in a window without the focus.
        const auto focused = session_->execute("return document.hasFocus();");
        std::string state =
            focused && *focused == Json(true) ? "window focused" : "window unfocused";
        if (!note.empty()) state += ", " + note;
        const TreeCpu cpu = tree_cpu(app);
        Result result{screen, animated, cpu.percent, state + " (" + breakdown(cpu) + ")"};
        std::printf("  %-34s %6.2f %% of a core\n", screen.c_str(), result.percent);
        std::fflush(stdout);
        g_results.push_back(result);
    }

    // The bare view's window, started and shown with its page loaded.
    std::unique_ptr<ChildProcess> start_bare_view(const std::string& name) {
        const fs::path output = root_ / (name + ".txt");
        auto view = ChildProcess::start({OSTREL_BARE_VIEW_BINARY}, environment(), output);
        EXPECT_NE(view, nullptr);
        EXPECT_TRUE(wait_until(
            [&] { return read_file(output).find("loaded") != std::string::npos; }, 60s, 100ms))
            << "the bare view never loaded its page";
        return view;
    }

    void measure_reference() {
        auto reference = start_bare_view("reference");
        ASSERT_FALSE(HasFailure());
        g_reference = tree_cpu(reference->pid()).percent;
        std::printf("  %-34s %6.2f %% of a core\n", "reference (bare view)", g_reference);
        std::fflush(stdout);
        reference->stop();
    }

    // The screen again while another window has the focus, as when the user
    // is in the call beside it.
    void measure_unfocused(const std::string& screen, const std::string& note = {}) {
        auto other = start_bare_view("other-window");
        ASSERT_FALSE(HasFailure());
        ASSERT_TRUE(wait_until(
            [&] {
                const auto focused = session_->execute("return document.hasFocus();");
                return focused && *focused == Json(false);
            },
            30s, 200ms))
            << "the other window never took the focus";
        ASSERT_NO_FATAL_FAILURE(measure(screen + ", unfocused", true, note));
        other->stop();
        // The application's window takes the focus back.
        EXPECT_TRUE(
            session_->invoke("plugin:window|set_focus", {{"label", "overlay"}}).contains("ok"));
    }

    void open_tab(const std::string& tab) {
        ASSERT_OK(session_->click("//button[@data-demo='demo-tab-" + tab + "']"));
    }
};

TEST_F(IdleCpuBench, QuietScreens) {
    ASSERT_NO_FATAL_FAILURE(measure_reference());

    // The server does not answer its health check: the connecting screen.
    ASSERT_OK(ai_server_->control("POST", "behaviours",
                                  {{"method", "GET"}, {"path", "/health"}, {"status", 503}}));
    ASSERT_NO_FATAL_FAILURE(reload_with_default_shortcuts());
    ASSERT_TRUE(wait_for_text("Connecting to server...", 60s)) << page_text();
    ASSERT_NO_FATAL_FAILURE(measure("connecting spinner", true));
    ASSERT_NO_FATAL_FAILURE(measure_unfocused("connecting spinner"));

    ASSERT_OK(ai_server_->control("DELETE", "behaviours"));
    ASSERT_TRUE(wait_for_text("Microphone access required", 60s)) << page_text();
    ASSERT_OK(session_->click(button_xpath("Allow Microphone")));
    ASSERT_TRUE(wait_for_text("Welcome back", 30s)) << page_text();
    ASSERT_NO_FATAL_FAILURE(measure("sign-in", false));

    auto seeded =
        http_request("POST", ai_server_->url() + "/testing/conversations",
                     Json{{"conversations",
                           Json::array({{{"title", "Java Interview"},
                                         {"created_at", "2026-07-01 14:30:00.123456"},
                                         {"duration_seconds", 1800},
                                         {"transcript", "Tell me about yourself."},
                                         {"answers", Json::array({{{"question", "Why Java?"},
                                                                   {"answer", "Types and tools."},
                                                                   {"model", ""}}})}},
                                        {{"title", "System Design"},
                                         {"created_at", "2026-07-02 09:00:00.000000"},
                                         {"duration_seconds", 2400},
                                         {"transcript", "Design a cache."},
                                         {"answers", Json::array()}}})}}
                         .dump());
    ASSERT_TRUE(seeded.has_value()) << seeded.error();
    ASSERT_OK(session_->type("//input[@placeholder!='Enter your password']", "dana@example.com"));
    ASSERT_OK(session_->type("//input[@placeholder='Enter your password']", "ostrel-pass-1"));
    ASSERT_OK(session_->click(button_xpath("Sign In")));
    ASSERT_TRUE(wait_for_text("Start Session", 30s)) << page_text();
    ASSERT_NO_FATAL_FAILURE(measure("main screen", false));

    ASSERT_NO_FATAL_FAILURE(open_tab("saved"));
    ASSERT_TRUE(wait_for_text("System Design", 30s)) << page_text();
    ASSERT_NO_FATAL_FAILURE(measure("saved list", false));

    ASSERT_NO_FATAL_FAILURE(open_tab("settings"));
    ASSERT_TRUE(wait_for_text("Sign Out", 30s)) << page_text();
    ASSERT_NO_FATAL_FAILURE(measure("settings", false));

    // A live session on the synthetic model that the set-up put in place.
    ASSERT_NO_FATAL_FAILURE(open_tab("session"));
    ASSERT_NO_FATAL_FAILURE(start_session("Listening ("));
    const std::string mode =
        page_text().find("Listening (local)") != std::string::npos ? "local" : "cloud";
    ASSERT_NO_FATAL_FAILURE(
        measure("listening indicator", true, mode + " audio capturing silence"));
    ASSERT_NO_FATAL_FAILURE(
        measure_unfocused("listening indicator", mode + " audio capturing silence"));
}

std::string summary() {
    std::ostringstream o;
    char line[512];
    std::snprintf(line, sizeof line,
                  "Idle CPU of the process tree, %d s per screen, Xvfb (software rendering)%s%s\n",
                  g_seconds, g_app.empty() ? "" : ", application ", g_app.c_str());
    o << line;
    if (g_reference < 0) {
        o << "  no results\n";
        return o.str();
    }
    std::snprintf(line, sizeof line, "  %-34s %6.2f %% of a core\n", "reference (bare view)",
                  g_reference);
    o << line;
    for (const auto& r : g_results) {
        const double goal = r.animated ? kAnimatedGoal : kStaticGoal;
        std::snprintf(line, sizeof line,
                      "  %-34s %6.2f %% of a core, %.1fx the reference; goal under %.0f %% (%s): "
                      "%s; %s\n",
                      r.screen.c_str(), r.percent, g_reference > 0 ? r.percent / g_reference : 0,
                      goal, r.animated ? "animated" : "static",
                      r.percent < goal ? "met" : "NOT met", r.note.c_str());
        o << line;
    }
    return o.str();
}

}  // namespace
}  // namespace ostrel::testing

int main(int argc, char** argv) {
    using namespace ostrel::testing;
    const int failed = run_driven_app_bench(
        argc, argv, g_runs, g_out, summary, [](const std::string& flag, const std::string& value) {
            if (flag == "--seconds") g_seconds = std::max(1, std::atoi(value.c_str()));
            if (flag == "--app") g_app = value;
        });
    bool missed = g_results.empty();
    for (const auto& r : g_results) {
        if (r.percent >= (r.animated ? kAnimatedGoal : kStaticGoal)) missed = true;
    }
    return failed != 0 || missed ? 1 : 0;
}
