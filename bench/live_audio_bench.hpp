#pragma once
// What the benchmarks of live listening share: speech-like test sound, a
// scripted recording device fed at real-time pace, an application handle that
// notes events with their time, the pipeline started on that device, a
// synthetic base.en-sized model, and CPU clocks.

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_pipeline/pipeline_lifecycle.hpp"
#include "audio_pipeline/speech_segmenter.hpp"
#include "commands/pipeline_commands.hpp"
#include "platform/audio/fake_audio_backend.hpp"
#include "synthetic_model.hpp"

namespace ostrel::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRate = 16'000;
constexpr std::size_t kPacket = 320;  // 20 ms

inline double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

inline double cpu_seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto to_seconds = [](timeval t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return to_seconds(usage.ru_utime) + to_seconds(usage.ru_stime);
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A benchmark's command line ([--runs N] [--silence-seconds S] [--out FILE])
// and its scratch folder, which becomes the data home (the runs' logs and
// statistics stay in it) and holds the synthetic model.
struct BenchWork {
    int runs = 5;
    double silence_seconds = 10.0;
    std::string out;  // default bench_<name>_results.txt
    fs::path folder;
    fs::path resources() const { return folder / "resources"; }
    fs::path model() const { return resources() / "models" / "ggml-base.en.bin"; }
};

// Writes the synthetic model with base.en's dimensions as the resource copy.
inline bool write_base_sized_model(const fs::path& model) {
    fs::create_directories(model.parent_path());
    std::printf("writing the synthetic base.en-sized model...\n");
    auto options = fixtures::SyntheticModelOptions::base_en_sized(" Hello world.");
    if (auto written = fixtures::write_synthetic_model(model, options); !written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return false;
    }
    return true;
}

// Makes the scratch folder (under the temporary folder, "ostrel-<name>-bench-"
// and a random suffix), points XDG_DATA_HOME at it and writes the model into
// its resources; nothing (with a message) when that fails.
inline std::optional<fs::path> make_bench_workspace(const std::string& name) {
    std::string pattern =
        (fs::temp_directory_path() / ("ostrel-" + name + "-bench-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return std::nullopt;
    }
    ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    const fs::path folder = pattern;
    if (!write_base_sized_model(folder / "resources" / "models" / "ggml-base.en.bin")) {
        return std::nullopt;
    }
    return folder;
}

// Reads the command line and makes the scratch folder with the model;
// nothing (with a message) when that fails.
inline std::optional<BenchWork> prepare_bench(int argc, char** argv, const std::string& name) {
    BenchWork work;
    work.out = "bench_" + name + "_results.txt";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--runs") work.runs = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--silence-seconds") {
            work.silence_seconds = std::max(1.0, std::atof(argv[i + 1]));
        }
        if (flag == "--out") work.out = argv[i + 1];
    }
    auto folder = make_bench_workspace(name);
    if (!folder) return std::nullopt;
    work.folder = *folder;
    return work;
}

// Result lines, printed and written to a file.
class Report {
public:
    template <typename... Values>
    void add(const char* format, Values... values) {
        char line[256];
        std::snprintf(line, sizeof line, format, values...);
        text_ << line << '\n';
    }
    void finish(const std::string& out) {
        std::fputs(text_.str().c_str(), stdout);
        std::ofstream(out) << text_.str();
        std::printf("results written to %s\n", out.c_str());
    }

private:
    std::ostringstream text_;
};

// Speech-like sound: a voiced tone mix with a syllable rhythm that never falls
// silent for long, level about 0.1.
inline std::vector<float> make_speech(double duration) {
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

// The application as the listeners see it: events noted with their time.
class BenchApp : public AppHandle {
public:
    explicit BenchApp(fs::path resources) : resources_(std::move(resources)) {}

    void emit(std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload, Clock::now()});
        changed_.notify_all();
    }
    WindowHandle* get_window(std::string_view) override { return nullptr; }
    std::optional<fs::path> resource_dir() override { return resources_; }
    GlobalShortcuts& global_shortcuts() override { return shortcuts_; }

    // Waits for an event with this name whose payload matches; its time.
    std::optional<Clock::time_point> wait_for(const std::string& name,
                                              const std::function<bool(const Json&)>& match,
                                              std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<Clock::time_point> found;
        changed_.wait_for(lock, timeout, [&] {
            for (const auto& event : events_) {
                if (event.name == name && match(event.payload)) {
                    found = event.at;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // The same for a status ("" for any payload).
    std::optional<Clock::time_point> wait_for(const std::string& name, const std::string& status,
                                              std::chrono::seconds timeout) {
        return wait_for(
            name,
            [&](const Json& payload) {
                return status.empty() || payload.value("status", "") == status;
            },
            timeout);
    }
    // Waits until n events with this name have arrived; false on timeout.
    bool wait_for_count(const std::string& name, std::size_t n, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return static_cast<std::size_t>(
                       std::count_if(events_.begin(), events_.end(),
                                     [&](const Event& event) { return event.name == name; })) >= n;
        });
    }
    // The times of the events with this name, in order.
    std::vector<Clock::time_point> times_of(const std::string& name) {
        std::lock_guard lock(mutex_);
        std::vector<Clock::time_point> times;
        for (const auto& event : events_) {
            if (event.name == name) times.push_back(event.at);
        }
        return times;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    struct NoShortcuts : GlobalShortcuts {
        Status register_shortcut(const Shortcut&, ShortcutHandler) override {
            return std::unexpected("no shortcuts here");
        }
        Status unregister_all() override { return {}; }
    };
    struct Event {
        std::string name;
        Json payload;
        Clock::time_point at;
    };
    fs::path resources_;
    NoShortcuts shortcuts_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// The scripted recording device, fed at real-time pace.
class PacedDevice {
public:
    std::shared_ptr<platform::FakeAudioBackend> backend =
        std::make_shared<platform::FakeAudioBackend>();

    // Queues the samples as 20 ms packets at real-time pace, continuing the
    // pace of earlier calls; the time the last packet was queued.
    Clock::time_point play(const std::vector<float>& samples) {
        if (next_ == Clock::time_point{}) next_ = Clock::now();
        for (std::size_t at = 0; at < samples.size(); at += kPacket) {
            std::this_thread::sleep_until(next_);
            const std::size_t n = std::min(kPacket, samples.size() - at);
            backend->queue_packet(
                platform::float_packet(std::span<const float>(samples).subspan(at, n), 1));
            next_ += 20ms;
        }
        return Clock::now();
    }

private:
    Clock::time_point next_{};  // when the next packet is due
};

// One listening run of the pipeline on a paced device, with its processing
// thread kept so that its CPU clock can be read.
class PipelineRun {
public:
    explicit PipelineRun(BenchApp& app) : app_(app) {
        PipelineServices services;
        services.audio = device.backend;
        services.start_thread = [this](std::function<void()> work) {
            processing_ = std::thread(std::move(work));
        };
        pipeline_ = std::make_unique<PipelineMutex>(std::move(services));
    }
    ~PipelineRun() {
        stop_audio_pipeline(*pipeline_);
        if (processing_.joinable()) processing_.join();
    }

    bool start() {
        app_.clear();
        auto started = start_audio_pipeline(app_, *pipeline_, std::nullopt, false);
        if (!started) {
            std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
            return false;
        }
        return app_.wait_for("pipeline-status", "running", 120s).has_value();
    }

    clockid_t processing_clock() {
        clockid_t clock{};
        pthread_getcpuclockid(processing_.native_handle(), &clock);
        return clock;
    }

    PacedDevice device;

private:
    BenchApp& app_;
    std::unique_ptr<PipelineMutex> pipeline_;
    std::thread processing_;
};

// Plays speech after a lead of silence, then silence until an event matches;
// the seconds from the end of the speech to that event, or nothing after two
// minutes.
inline std::optional<double> utterance_latency(PacedDevice& device, BenchApp& app,
                                               const std::vector<float>& lead,
                                               const std::vector<float>& speech,
                                               const std::string& event,
                                               const std::function<bool(const Json&)>& match) {
    device.play(lead);
    const auto spoken = device.play(speech);
    for (int k = 0; k < 6'000; ++k) {
        device.play(std::vector<float>(kPacket, 0.0f));
        if (auto arrived = app.wait_for(event, match, 0s)) return seconds(*arrived - spoken);
    }
    return std::nullopt;
}

// CPU seconds of the whole process while the device plays the silence, the
// feeding thread's own time left out.
inline double listening_cpu(PacedDevice& device, const std::vector<float>& silence) {
    clockid_t feeder{};
    pthread_getcpuclockid(pthread_self(), &feeder);
    const double process_before = process_cpu_seconds();
    const double feeder_before = cpu_seconds(feeder);
    device.play(silence);
    return (process_cpu_seconds() - process_before) - (cpu_seconds(feeder) - feeder_before);
}

// Reference: CPU seconds of the segmenter alone on that much silence, in
// 100 ms chunks.
inline double segmenter_cpu_seconds(double silence_seconds) {
    clockid_t own{};
    pthread_getcpuclockid(pthread_self(), &own);
    const std::vector<float> chunk(kRate / 10, 0.0f);
    const int chunks = static_cast<int>(silence_seconds * 10);
    const int repeats = 50;
    const double before = cpu_seconds(own);
    for (int r = 0; r < repeats; ++r) {
        SpeechSegmenter segmenter;
        for (int c = 0; c < chunks; ++c) segmenter.push(chunk);
    }
    return (cpu_seconds(own) - before) / repeats;
}

}  // namespace ostrel::bench
