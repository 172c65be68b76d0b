// The live pipeline end to end, from captured packets to transcript events,
// on a synthetic model with base.en's dimensions (its crafted weights print a
// fixed text, so every recognition decodes the same tokens). The audio comes
// from the scripted audio endpoint at real-time pace, 20 ms per packet, so the
// capture thread, the processing loop and the engine run as they do live.
//
//   bench_pipeline [--runs N] [--silence-seconds S] [--out FILE]
//
// 1. Latency: from the last packet of a spoken utterance to its
//    transcript-update, against the reference of one direct final
//    recognition of the same utterance measured in the same run. The rest is
//    the end-of-speech wait (33 silent frames, 0.66 s) plus polling.
// 2. Listening to silence: CPU time of the processing thread (and of the
//    whole process, the feeding thread excluded) per second of audio, against
//    the reference of the segmenter alone on the same audio.
//
// Results are printed and written to FILE (default bench_pipeline_results.txt).

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_pipeline/pipeline_lifecycle.hpp"
#include "audio_pipeline/speech_segmenter.hpp"
#include "bench_workspace.hpp"
#include "commands/pipeline_commands.hpp"
#include "platform/audio/fake_audio_backend.hpp"
#include "stt_engine/stt_engine.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRate = 16'000;
constexpr std::size_t kPacket = 320;  // 20 ms

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double cpu_seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto to_seconds = [](timeval t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return to_seconds(usage.ru_utime) + to_seconds(usage.ru_stime);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Speech-like sound: a voiced tone mix with a syllable rhythm that never falls
// silent for long, level about 0.1.
std::vector<float> make_speech(double duration) {
    const auto n = static_cast<std::size_t>(duration * kRate);
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * 4.0 * t);
        const double voiced = 0.12 * std::sin(2 * M_PI * 160 * t) +
                              0.05 * std::sin(2 * M_PI * 480 * t) +
                              0.03 * std::sin(2 * M_PI * 1'250 * t);
        samples[i] = static_cast<float>(envelope * voiced);
    }
    return samples;
}

// The application as the pipeline sees it: events noted with their time.
class BenchApp : public ostrel::AppHandle {
public:
    explicit BenchApp(fs::path resources) : resources_(std::move(resources)) {}

    void emit(std::string_view event, const ostrel::Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload, Clock::now()});
        changed_.notify_all();
    }
    ostrel::WindowHandle* get_window(std::string_view) override { return nullptr; }
    std::optional<fs::path> resource_dir() override { return resources_; }
    ostrel::GlobalShortcuts& global_shortcuts() override { return shortcuts_; }

    // Waits for an event with this name and status (empty: any); its time.
    std::optional<Clock::time_point> wait_for(const std::string& name, const std::string& status,
                                              std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<Clock::time_point> found;
        changed_.wait_for(lock, timeout, [&] {
            for (const auto& event : events_) {
                if (event.name == name &&
                    (status.empty() || event.payload.value("status", "") == status)) {
                    found = event.at;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    struct NoShortcuts : ostrel::GlobalShortcuts {
        ostrel::Status register_shortcut(const ostrel::Shortcut&,
                                         ostrel::ShortcutHandler) override {
            return std::unexpected("no shortcuts here");
        }
        ostrel::Status unregister_all() override { return {}; }
    };
    struct Event {
        std::string name;
        ostrel::Json payload;
        Clock::time_point at;
    };
    fs::path resources_;
    NoShortcuts shortcuts_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// One listening run: the pipeline started on the scripted endpoint, with its
// processing thread kept so that its CPU clock can be read.
class Run {
public:
    explicit Run(BenchApp& app) : app_(app) {
        ostrel::PipelineServices services;
        services.audio = audio_;
        services.start_thread = [this](std::function<void()> work) {
            processing_ = std::thread(std::move(work));
        };
        pipeline_ = std::make_unique<ostrel::PipelineMutex>(std::move(services));
    }
    ~Run() {
        ostrel::stop_audio_pipeline(*pipeline_);
        if (processing_.joinable()) processing_.join();
    }

    bool start() {
        app_.clear();
        auto started = ostrel::start_audio_pipeline(app_, *pipeline_, std::nullopt, false);
        if (!started) {
            std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
            return false;
        }
        return app_.wait_for("pipeline-status", "running", 120s).has_value();
    }

    // Queues the samples as 20 ms packets at real-time pace, continuing the
    // pace of earlier calls; the time the last packet was queued.
    Clock::time_point play(const std::vector<float>& samples) {
        if (next_ == Clock::time_point{}) next_ = Clock::now();
        for (std::size_t at = 0; at < samples.size(); at += kPacket) {
            std::this_thread::sleep_until(next_);
            const std::size_t n = std::min(kPacket, samples.size() - at);
            audio_->queue_packet(
                ostrel::platform::float_packet(std::span<const float>(samples).subspan(at, n), 1));
            next_ += 20ms;
        }
        return Clock::now();
    }

    clockid_t processing_clock() {
        clockid_t clock{};
        pthread_getcpuclockid(processing_.native_handle(), &clock);
        return clock;
    }

private:
    BenchApp& app_;
    std::shared_ptr<ostrel::platform::FakeAudioBackend> audio_ =
        std::make_shared<ostrel::platform::FakeAudioBackend>();
    std::unique_ptr<ostrel::PipelineMutex> pipeline_;
    std::thread processing_;
    Clock::time_point next_{};  // when the next packet is due
};

// The recognition time of the last final line in the statistics file.
double last_final_seconds(const fs::path& log_folder) {
    std::ifstream file(log_folder / "stt-stats.log");
    double found = 0.0;
    for (std::string line; std::getline(file, line);) {
        const auto at = line.find("infer=");
        if (line.rfind("final ", 0) == 0 && at != std::string::npos) {
            found = std::atof(line.c_str() + at + 6) / 1000.0;
        }
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    double silence_seconds = 10.0;
    std::string out = "bench_pipeline_results.txt";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--silence-seconds") silence_seconds = std::max(1.0, std::atof(argv[i + 1]));
        if (flag == "--out") out = argv[i + 1];
    }

    // Logs and statistics of the runs stay in the scratch folder.
    const auto workspace = ostrel::bench::make_bench_workspace("ostrel-pipeline-bench");
    if (!workspace) return 2;
    const fs::path& work = *workspace;
    const fs::path model = work / "resources" / "models" / "ggml-base.en.bin";
    BenchApp app(work / "resources");

    // The utterance: 0.5 s of silence, 2.5 s of speech, and silence after it.
    const auto lead = std::vector<float>(kRate / 2, 0.0f);
    const auto speech = make_speech(2.5);
    const auto tail = std::vector<float>(kPacket * 10, 0.0f);

    // Reference: a direct final recognition of what the segmenter cuts (the
    // pre-roll, the speech and 10 frames of silence), alternating with the
    // pipeline runs so that both see the same machine load.
    auto engine = ostrel::SttEngine::create(model);
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().c_str());
        return 2;
    }
    const int threads = engine->n_threads();
    std::vector<float> cut(kPacket * 12, 0.0f);
    cut.insert(cut.end(), speech.begin(), speech.end());
    cut.insert(cut.end(), tail.begin(), tail.end());

    // 1. Latency of a final line.
    std::vector<double> direct;
    std::vector<double> latency;
    std::vector<double> inside;
    for (int i = 0; i < runs; ++i) {
        const auto began = Clock::now();
        ostrel::Result<std::string> text;
        // On a thread of its own, as the pipeline's processing thread runs it.
        std::thread([&] { text = engine->transcribe(cut, "", true); }).join();
        direct.push_back(seconds(Clock::now() - began));
        if (!text || text->empty()) {
            std::fprintf(stderr, "the reference recognition gave no text\n");
            return 2;
        }

        Run run(app);
        if (!run.start()) return 2;
        run.play(lead);
        const auto spoken = run.play(speech);
        std::optional<Clock::time_point> arrived;
        // Keep the silence coming until the line arrives.
        for (int k = 0; k < 3'000 && !arrived; ++k) {
            run.play(std::vector<float>(kPacket, 0.0f));
            arrived = app.wait_for("transcript-update", "", 0s);
        }
        if (!arrived) {
            std::fprintf(stderr, "no transcript-update within a minute\n");
            return 2;
        }
        latency.push_back(seconds(*arrived - spoken));
        inside.push_back(last_final_seconds(work / "com.harrowmint.ostrel" / "logs"));
        std::printf(
            "run %d: latency %.3f s (recognition in the pipeline %.3f s), direct "
            "recognition %.3f s\n",
            i + 1, latency.back(), inside.back(), direct.back());
    }

    // 2. Listening to silence.
    double thread_cpu = 0.0;
    double process_cpu = 0.0;
    {
        Run run(app);
        if (!run.start()) return 2;
        run.play(std::vector<float>(kRate, 0.0f));  // settle
        const clockid_t loop_clock = run.processing_clock();
        clockid_t feeder_clock{};
        pthread_getcpuclockid(pthread_self(), &feeder_clock);
        const double loop_before = cpu_seconds(loop_clock);
        const double process_before = process_cpu_seconds();
        const double feeder_before = cpu_seconds(feeder_clock);
        run.play(std::vector<float>(static_cast<std::size_t>(silence_seconds * kRate), 0.0f));
        thread_cpu = cpu_seconds(loop_clock) - loop_before;
        process_cpu =
            (process_cpu_seconds() - process_before) - (cpu_seconds(feeder_clock) - feeder_before);
    }
    // Reference: the segmenter alone on the same silence, in 100 ms chunks.
    double segmenter_cpu = 0.0;
    {
        clockid_t own{};
        pthread_getcpuclockid(pthread_self(), &own);
        const std::vector<float> chunk(kRate / 10, 0.0f);
        const int chunks = static_cast<int>(silence_seconds * 10);
        const int repeats = 50;
        const double before = cpu_seconds(own);
        for (int r = 0; r < repeats; ++r) {
            ostrel::SpeechSegmenter segmenter;
            for (int c = 0; c < chunks; ++c) segmenter.push(chunk);
        }
        segmenter_cpu = (cpu_seconds(own) - before) / repeats;
    }

    const double latency_median = median(latency);
    const double direct_median = median(direct);
    std::ostringstream report;
    char line[256];
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        report << line << '\n';
    };
    add("pipeline benchmark: synthetic base.en-sized model, %d engine threads, %d runs", threads,
        runs);
    add("final line latency (end of speech to transcript-update), median: %.3f s", latency_median);
    add("reference: direct final recognition of the same utterance, median: %.3f s", direct_median);
    add("of which the final recognition inside the pipeline, median: %.3f s", median(inside));
    add("latency / reference: %.2f", latency_median / direct_median);
    add("latency beyond the recognition: %.3f s (end-of-speech wait 0.660 s + polling)",
        latency_median - direct_median);
    add("listening to %.0f s of silence: processing thread %.3f ms CPU per second of audio",
        silence_seconds, thread_cpu * 1000.0 / silence_seconds);
    add("listening to silence: whole process %.3f ms CPU per second of audio",
        process_cpu * 1000.0 / silence_seconds);
    add("reference: segmenter alone %.4f ms CPU per second of audio",
        segmenter_cpu * 1000.0 / silence_seconds);
    add("processing thread / segmenter alone: %.1f", thread_cpu / std::max(segmenter_cpu, 1e-9));
    std::fputs(report.str().c_str(), stdout);
    std::ofstream(out) << report.str();
    std::printf("results written to %s\n", out.c_str());

    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
