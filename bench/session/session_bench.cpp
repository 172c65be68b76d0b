// The live session in the real application under Xvfb, with a private
// PulseAudio daemon and the AI server stand-in answering at once: from the end
// of a spoken question to its transcript line in the page's feed and to its
// answer card, in Local mode (the pipeline on a synthetic model with base.en's
// dimensions, or the small one with --model tiny, whose crafted weights print
// the question) and in Cloud mode (the
// web view's recognition service; reported as skipped while the shell has none).
//
//   bench_session [--runs N] [--model base|tiny] [--out FILE] [gtest flags]
//
// Each run is one session with one question (so every recognition is the
// session's first, made without a prompt). References measured in the same
// run: the engine's own time for that final recognition (stt-stats.log), and
// the moment the pipeline's transcript-update reached the page. The end of the
// speech is taken when paplay starts plus the speech's length, so the small
// start-up time of paplay counts towards the latency.
//
// Results are printed and written to FILE (default bench_session_results.txt).

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "../driven_app_bench.hpp"
#include "live_session.hpp"
#include "synthetic_model.hpp"

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

int g_runs = 5;
bool g_base_model = true;
std::string g_out = "bench_session_results.txt";

struct Sample {
    double to_event = 0;  // transcript-update reached the page (Local only)
    double to_line = 0;   // transcript line in the feed
    double to_card = 0;   // answer card in the feed
    double infer = 0;     // the engine's final recognition (Local only)
};
std::vector<Sample> g_local;
std::vector<Sample> g_cloud;
std::string g_cloud_note;

constexpr const char* kQuestion = "What is the difference between a process and a thread?";

// The infer= milliseconds of the last "final" line of the statistics file.
double last_final_infer(const std::string& stats) {
    std::istringstream lines(stats);
    double infer = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("final ", 0) != 0) continue;
        const auto at = line.find("infer=");
        if (at != std::string::npos) infer = std::atof(line.c_str() + at + 6);
    }
    return infer;
}

class SessionBench : public LiveSessionTest {
protected:
    // A base.en-sized model: recognition costs what the real model costs.
    // The tiny one (--model tiny) leaves the page's share in front.
    void install_base_model() {
        auto options = g_base_model
                           ? fixtures::SyntheticModelOptions::base_en_sized(" What is a thread?")
                           : fixtures::SyntheticModelOptions::tiny(" What is a thread?");
        auto written =
            fixtures::write_synthetic_model(app_dir_ / "models" / "ggml-base.en.bin", options);
        ASSERT_TRUE(written.has_value()) << written.error();
    }

    void measure(const std::string& listening_label, bool local, std::vector<Sample>& samples) {
        const SpokenClip clip = make_clip(kQuestion, 0);
        for (int run = 0; run < g_runs; ++run) {
            // A question of its own for each run, answered at once after the
            // relay's signature and the sign-in are checked.
            const Json answer = {{"question", "Run " + std::to_string(run) + ": what is a thread?"},
                                 {"answer", "A path of execution."},
                                 {"model", "fixture"},
                                 {"matched_prepared", false}};
            ASSERT_TRUE(
                http_request(
                    "POST", ai_server_->url() + "/__script/llm",
                    Json{{"endpoint", "detect"}, {"body", {{"auto_answers", {answer}}}}}.dump())
                    .has_value());
            ASSERT_NO_FATAL_FAILURE(watch_page());
            ASSERT_NO_FATAL_FAILURE(start_session(listening_label));
            const long long end = epoch_ms(play(clip));
            Json seen;
            ASSERT_TRUE(wait_until(
                [&] {
                    seen = watched();
                    return !seen["lines"].empty() && !seen["cards"].empty();
                },
                120s, 20ms))
                << page_text() << "\n--- stt-stats.log ---\n"
                << stats_log();
            Sample s;
            s.to_line = seen["lines"][0]["at"].get<double>() - end;
            s.to_card = seen["cards"][0]["at"].get<double>() - end;
            if (local) {
                s.to_event = seen["updates"][0]["at"].get<double>() - end;
                s.infer = last_final_infer(stats_log());
            }
            samples.push_back(s);
            std::printf("%s run %d: line %.0f ms, card %.0f ms\n", local ? "Local" : "Cloud",
                        run + 1, s.to_line, s.to_card);
            ASSERT_TRUE(session_->click("//button[normalize-space()='Stop']").has_value());
            ASSERT_TRUE(wait_for_text("Save entire session?", 20s)) << page_text();
            ASSERT_TRUE(session_->click("//button[normalize-space()='Skip']").has_value());
            ASSERT_TRUE(wait_for_text("Start Session", 20s)) << page_text();
        }
    }
};

TEST_F(SessionBench, LocalMode) {
    ASSERT_NO_FATAL_FAILURE(install_base_model());
    ASSERT_NO_FATAL_FAILURE(open_main_screen("local"));
    measure("Listening (local)", true, g_local);
}

TEST_F(SessionBench, CloudMode) {
    if (!has_speech_recognition()) {
        g_cloud_note = "skipped: the web view has no speech-recognition service in this build";
        GTEST_SKIP() << g_cloud_note;
    }
    ASSERT_NO_FATAL_FAILURE(install_base_model());
    ASSERT_NO_FATAL_FAILURE(open_main_screen(""));
    measure("Listening (cloud)", false, g_cloud);
}

std::string summary() {
    std::ostringstream o;
    char line[256];
    o << "Live session latency from the end of a spoken question (median of " << g_runs
      << " sessions, one question each; " << (g_base_model ? "base.en-sized" : "tiny")
      << " synthetic model; AI server stand-in answering at once)\n";
    if (g_local.empty()) {
        o << "Local: no results\n";
    } else {
        const double event = median(column(g_local, [](const Sample& s) { return s.to_event; }));
        const double lined = median(column(g_local, [](const Sample& s) { return s.to_line; }));
        const double card = median(column(g_local, [](const Sample& s) { return s.to_card; }));
        const double infer = median(column(g_local, [](const Sample& s) { return s.infer; }));
        std::snprintf(line, sizeof line, "Local: transcript line %.0f ms, answer card %.0f ms\n",
                      lined, card);
        o << line;
        std::snprintf(line, sizeof line,
                      "  reference: engine's final recognition %.0f ms; transcript-update reached "
                      "the page at %.0f ms\n",
                      infer, event);
        o << line;
        std::snprintf(line, sizeof line,
                      "  ratios: line / recognition %.2f; line - event (page work) %.0f ms; card / "
                      "line %.2f\n",
                      infer > 0 ? lined / infer : 0.0, lined - event,
                      lined > 0 ? card / lined : 0.0);
        o << line;
    }
    if (g_cloud.empty()) {
        o << "Cloud: " << (g_cloud_note.empty() ? "no results" : g_cloud_note) << "\n";
    } else {
        const double lined = median(column(g_cloud, [](const Sample& s) { return s.to_line; }));
        const double card = median(column(g_cloud, [](const Sample& s) { return s.to_card; }));
        const double local = median(column(g_local, [](const Sample& s) { return s.to_line; }));
        std::snprintf(
            line, sizeof line,
            "Cloud: transcript line %.0f ms, answer card %.0f ms; line / Local line %.2f\n", lined,
            card, local > 0 ? lined / local : 0.0);
        o << line;
    }
    return o.str();
}

}  // namespace
}  // namespace ostrel::testing

int main(int argc, char** argv) {
    using namespace ostrel::testing;
    return run_driven_app_bench(argc, argv, g_runs, g_out, summary,
                                [](const std::string& flag, const std::string& value) {
                                    if (flag == "--model") g_base_model = value != "tiny";
                                });
}
