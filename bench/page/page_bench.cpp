// The page's cost: the main script's size (raw and brotli-compressed, as the
// asset table stores it), and in the real application under Xvfb, driven by
// WebKitWebDriver from a fresh profile with the AI server stand-in answering
// at once: the time from process start to the page's first paint and to its
// first screen being interactive, and the resident memory after 10 s.
//
//   bench_page [--runs N] [--out FILE] [gtest flags]
//
// References: the original page's main script (75,217 B compressed) for the
// size, and, measured in the same run, the moment the application's window
// appeared on the X server (the shell's own start-up, before the page can
// paint) for the times. Results are printed and written to FILE (default
// bench_page_results.txt).

#include <brotli/encode.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "../driven_app_bench.hpp"
#include "app_fixture.hpp"
#include "support/process_tree.hpp"
#include "support/temp_data_home.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kOriginalCompressed = 75'217;
constexpr double kGoalCompressed = 60 * 1024;

int g_runs = 5;
std::string g_out = "bench_page_results.txt";

struct Sample {
    double window = 0;       // ms from process start to the window on screen
    double paint = 0;        // to the page's first picture on screen
    double controls = 0;     // to the first screen's controls being in the page
    double interactive = 0;  // to both: controls there and the picture on screen
    double rss_app = 0;      // MiB after 10 s, the application process
    double rss_total = 0;    // MiB, with the web view's helper processes
};
std::vector<Sample> g_samples;
std::string g_script;
std::size_t g_raw = 0;
std::size_t g_compressed = 0;

double now_epoch_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The process's start as wall-clock milliseconds (from its start in clock
// ticks after boot), or nothing.
std::optional<double> process_start_epoch_ms(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Fields from the third on; starttime is the 22nd.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const double since_boot_ms = boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6;
    const double start_ms = std::stod(field) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return now_epoch_ms() - (since_boot_ms - start_ms);
}

double rss_mib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// True when the window shows anything but one flat colour: the web view's
// first picture of the page (an unpainted window is uniform).
bool window_painted(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 ||
        attributes.map_state != IsViewable) {
        return false;
    }
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    std::vector<unsigned long> colours;
    for (int y = 0; y < attributes.height && colours.size() <= 1; y += 5) {
        for (int x = 0; x < attributes.width && colours.size() <= 1; x += 5) {
            const unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
            if (std::find(colours.begin(), colours.end(), pixel) == colours.end()) {
                colours.push_back(pixel);
            }
        }
    }
    XDestroyImage(image);
    return colours.size() > 1;
}

class PageBench : public DrivenAppTest {
protected:
    // Each run starts the application itself, timed.
    void SetUp() override {
        AppTest::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        auto ai_server = AiServer::start(root_ / "ai-server.txt");
        ASSERT_TRUE(ai_server.has_value()) << ai_server.error();
        ai_server_ = std::move(*ai_server);
        ASSERT_NO_FATAL_FAILURE(start_driver());
    }

    Sample run_once() {
        Sample sample;
        // The window's appearance and its first painted picture, watched on
        // the X server from the moment of the launch.
        std::atomic<bool> watching{true};
        std::atomic<double> window_at{0};
        std::atomic<double> painted_at{0};
        std::thread watcher([&] {
            Display* display = XOpenDisplay(server_->display().c_str());
            Window window = 0;
            while (watching && painted_at == 0) {
                if (window == 0) {
                    auto ids = visible_windows();
                    if (!ids.empty()) {
                        window = ids.front();
                        window_at = now_epoch_ms();
                    }
                }
                if (window != 0 && display != nullptr && window_painted(display, window)) {
                    painted_at = now_epoch_ms();
                }
                std::this_thread::sleep_for(5ms);
            }
            if (display != nullptr) XCloseDisplay(display);
        });
        const double launched = now_epoch_ms();
        start_app();
        // The first screen (the shortcut set-up on a fresh profile) answers:
        // its capture box is there and the page runs scripts.
        double interactive_at = 0;
        wait_until(
            [&] {
                auto at = session_->execute(
                    "return [...document.querySelectorAll('button')].some(b => "
                    "b.textContent.includes('Continue')) ? performance.timeOrigin + "
                    "performance.now() : 0;");
                if (at && at->is_number()) interactive_at = at->get<double>();
                return interactive_at > 0;
            },
            60s, 5ms);
        wait_until([&] { return painted_at > 0; }, 30s);
        watching = false;
        watcher.join();

        const auto children = children_of(driver_->pid());
        const pid_t app = children.empty() ? 0 : children.front();
        const double started = app != 0 ? process_start_epoch_ms(app).value_or(launched) : launched;
        sample.window = window_at - started;
        sample.paint = painted_at - started;
        sample.controls = interactive_at - started;
        sample.interactive = std::max(sample.controls, sample.paint);

        const double elapsed = now_epoch_ms() - started;
        if (elapsed < 10'000) {
            std::this_thread::sleep_for(
                std::chrono::milliseconds(static_cast<int>(10'000 - elapsed)));
        }
        if (app != 0) {
            sample.rss_app = rss_mib(app);
            sample.rss_total = sample.rss_app;
            for (pid_t child : children_of(app)) sample.rss_total += rss_mib(child);
        }
        return sample;
    }
};

TEST_F(PageBench, MainScriptSize) {
    for (const auto& entry : fs::directory_iterator(fs::path(OSTREL_DIST_DIR) / "assets")) {
        const std::string name = entry.path().filename();
        // The main script is the one index.html loads.
        if (read_file(fs::path(OSTREL_DIST_DIR) / "index.html").find(name) == std::string::npos) {
            continue;
        }
        const std::string bytes = read_file(entry.path());
        std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
        std::size_t size = out.size();
        ASSERT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                                          BROTLI_MODE_TEXT, bytes.size(),
                                          reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                          reinterpret_cast<uint8_t*>(out.data())));
        g_script = name;
        g_raw = bytes.size();
        g_compressed = size;
    }
    ASSERT_GT(g_raw, 0u) << "no main script in " << OSTREL_DIST_DIR;
}

TEST_F(PageBench, StartUpAndMemory) {
    for (int i = 0; i < g_runs; ++i) {
        Sample sample = run_once();
        ASSERT_GT(sample.interactive, 0) << "run " << i << ": the first screen never answered";
        g_samples.push_back(sample);
        ASSERT_NO_FATAL_FAILURE(close_app());
        // A fresh profile for the next run.
        fs::remove_all(app_dir_);
    }
}

std::string summary() {
    std::ostringstream o;
    char line[512];
    std::snprintf(line, sizeof line,
                  "Main script %s: %zu B raw, %zu B brotli (quality 11); goal %.0f B: %s; "
                  "against the original's %.0f B: %.2f\n",
                  g_script.c_str(), g_raw, g_compressed, kGoalCompressed,
                  g_compressed <= kGoalCompressed ? "met" : "NOT met", kOriginalCompressed,
                  g_compressed / kOriginalCompressed);
    o << line;
    if (g_samples.empty()) {
        o << "Start-up: no results\n";
        return o.str();
    }
    const double window = median(column(g_samples, [](const Sample& s) { return s.window; }));
    const double paint = median(column(g_samples, [](const Sample& s) { return s.paint; }));
    const double ready = median(column(g_samples, [](const Sample& s) { return s.interactive; }));
    const double controls = median(column(g_samples, [](const Sample& s) { return s.controls; }));
    std::snprintf(line, sizeof line,
                  "Start-up from process start (median of %zu fresh profiles, Xvfb): first paint "
                  "%.0f ms, first screen interactive %.0f ms (its controls in the page and "
                  "answering scripts at %.0f ms; the picture reaches the screen later, as the web "
                  "view composites in another process)\n",
                  g_samples.size(), paint, ready, controls);
    o << line;
    std::snprintf(line, sizeof line,
                  "  reference: window on screen %.0f ms; ratios: paint / window %.2f, "
                  "interactive / window %.2f; page's own share (interactive - window) %.0f ms\n",
                  window, window > 0 ? paint / window : 0.0, window > 0 ? ready / window : 0.0,
                  ready - window);
    o << line;
    std::snprintf(line, sizeof line,
                  "Resident memory after 10 s: application %.1f MiB, with the web view's "
                  "processes %.1f MiB\n",
                  median(column(g_samples, [](const Sample& s) { return s.rss_app; })),
                  median(column(g_samples, [](const Sample& s) { return s.rss_total; })));
    o << line;
    return o.str();
}

}  // namespace
}  // namespace ostrel::testing

int main(int argc, char** argv) {
    using namespace ostrel::testing;
    return run_driven_app_bench(argc, argv, g_runs, g_out, summary);
}
