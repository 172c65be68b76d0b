// Memory across listening sessions: the real pipeline (a private PulseAudio
// daemon, the capture of its null sink's monitor, whisper.cpp on a synthetic
// model with base.en's dimensions) started and stopped through the commands,
// with spoken questions played into the sink in every session. After each
// stop, once the processing thread has ended, the resident memory of the
// process is noted; the reference is the value after the first stop. The
// processing threads are joined here to know when they have ended (the
// application never joins them).
//
//   bench_pipeline_cycles [--cycles N] [--out FILE]
//
// Results are printed and written to FILE (default
// bench_pipeline_cycles_results.txt). Exits 1 when the resident memory after
// the last stop is more than 5 % above the value after the first.

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/pipeline_commands.hpp"
#include "live_audio_bench.hpp"
#include "platform/audio/pulse_audio_backend.hpp"
#include "support/pipeline_doubles.hpp"
#include "support/process_memory.hpp"
#include "support/pulse_daemon.hpp"
#include "support/recording_app_handle.hpp"
#include "support/spoken_clip.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double mib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Times of dropping the engine (freeing whisper.cpp's context and state and
// handing the memory back), one per run.
struct ReleaseTimes {
    std::mutex mutex;
    std::vector<double> ms;
};

// The engine, with the time its drop takes noted.
class TimedRelease : public ostrel::SpeechRecognizer {
public:
    TimedRelease(std::unique_ptr<ostrel::SpeechRecognizer> inner,
                 std::shared_ptr<ReleaseTimes> times)
        : inner_(std::move(inner)), times_(std::move(times)) {}
    ~TimedRelease() override {
        const auto began = Clock::now();
        inner_.reset();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        std::lock_guard lock(times_->mutex);
        times_->ms.push_back(ms);
    }
    ostrel::Result<std::string> transcribe(std::span<const float> samples, std::string_view prompt,
                                           bool final) override {
        return inner_->transcribe(samples, prompt, final);
    }
    int n_threads() const override { return inner_->n_threads(); }

private:
    std::unique_ptr<ostrel::SpeechRecognizer> inner_;
    std::shared_ptr<ReleaseTimes> times_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = 10;
    std::string out = "bench_pipeline_cycles_results.txt";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--cycles") cycles = std::max(2, std::atoi(argv[i + 1]));
        if (flag == "--out") out = argv[i + 1];
    }
    for (const char* program : {"espeak-ng", "sox", "paplay", "pactl", "pulseaudio"}) {
        if (!ostrel::test::have_program(program)) {
            std::fprintf(stderr, "%s is missing\n", program);
            return 2;
        }
    }

    const auto workspace = ostrel::bench::make_bench_workspace("cycles");
    if (!workspace) return 2;
    const fs::path& work = *workspace;
    const fs::path resources = work / "resources";

    auto daemon =
        ostrel::test::PulseDaemon::start({"module-null-sink sink_name=ostrel_bench_sink"});
    if (!daemon) {
        std::fprintf(stderr, "cannot start PulseAudio: %s\n", daemon.error().c_str());
        return 2;
    }
    (*daemon)->run({"pactl", "set-default-sink", "ostrel_bench_sink"});
    const fs::path clip = (*daemon)->folder() / "question.wav";
    if (!ostrel::test::make_spoken_clip((*daemon)->folder(),
                                        "How would you design a rate limiter for a public web "
                                        "service?",
                                        clip)) {
        std::fprintf(stderr, "cannot make the spoken clip\n");
        return 2;
    }

    ostrel::testing::ThreadKeeper threads;
    ostrel::PipelineServices services;
    services.audio = ostrel::platform::make_pulse_audio_backend((*daemon)->server());
    services.start_thread = threads.starter();
    auto release_times = std::make_shared<ReleaseTimes>();
    services.load_recognizer =
        [release_times](
            const fs::path& path) -> ostrel::Result<std::unique_ptr<ostrel::SpeechRecognizer>> {
        auto engine = ostrel::load_engine_recognizer(path);
        if (!engine) return engine;
        return std::make_unique<TimedRelease>(std::move(*engine), release_times);
    };
    ostrel::PipelineMutex pipeline(std::move(services));

    std::vector<std::uint64_t> rss;
    std::vector<double> stop_ms;
    std::vector<double> thread_end_ms;
    std::ostringstream report;
    char line[256];
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        report << line << '\n';
        std::printf("%s\n", line);
    };
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        // The events of one session only; dropped once its threads have ended.
        auto app = std::make_unique<ostrel::testing::RecordingAppHandle>();
        app->resources = resources;
        auto started = ostrel::start_audio_pipeline(*app, pipeline, std::nullopt, false);
        if (!started || !app->wait_for_event("pipeline-status", "running", 120s)) {
            std::fprintf(stderr, "session %d: the pipeline did not start\n", cycle);
            return 2;
        }
        (*daemon)->run({"paplay", clip.string()});
        if (!app->wait_for_event("transcript-update", "", 180s)) {
            std::fprintf(stderr, "session %d: no final line\n", cycle);
            return 2;
        }
        const auto stop_at = Clock::now();
        ostrel::stop_audio_pipeline(pipeline);
        stop_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - stop_at).count());
        threads.join_all();
        thread_end_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - stop_at).count());
        app.reset();

        const int threads_left = ostrel::testing::settled_thread_count();
        const auto memory = ostrel::testing::process_memory();
        rss.push_back(memory.resident);
        const struct mallinfo2 heap = ::mallinfo2();
        add("stop %2d: resident %.1f MiB (anonymous %.1f MiB), %d threads; allocator: %.1f MiB in "
            "use, %.1f MiB free (resident or not)",
            cycle, mib(memory.resident), mib(memory.anonymous), threads_left,
            mib(heap.uordblks + heap.hblkhd), mib(heap.fordblks));
    }

    const double first = mib(rss.front());
    const double last = mib(rss.back());
    add("resident after stop 1: %.1f MiB, after stop %d: %.1f MiB", first, cycles, last);
    add("after stop %d / after stop 1: %.3f", cycles, last / first);
    add("stop command, median: %.1f ms", median(stop_ms));
    add("stop to processing thread end, median: %.0f ms", median(thread_end_ms));
    {
        std::lock_guard lock(release_times->mutex);
        add("of which dropping the engine, median: %.1f ms", median(release_times->ms));
    }
    std::ofstream(out) << report.str();
    std::printf("results written to %s\n", out.c_str());

    std::error_code ec;
    fs::remove_all(work, ec);
    if (last > first * 1.05) {
        std::printf("resident memory grew by more than 5 %% over the sessions\n");
        return 1;
    }
    return 0;
}
