// Stopping while the last question is being recognised, with real parts: a
// PulseAudio daemon whose null sink plays the question, the PulseAudio capture
// of its loopback, and whisper.cpp on a synthetic model with base.en's
// dimensions.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "audio_pipeline/pipeline_lifecycle.hpp"
#include "commands/pipeline_commands.hpp"
#include "platform/audio/pulse_audio_backend.hpp"
#include "support/pipeline_doubles.hpp"
#include "support/pulse_daemon.hpp"
#include "support/recording_app_handle.hpp"
#include "support/spoken_clip.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shared by the test and the processing thread: the run's flag, and whether a
// final recognition has begun.
struct StopWatch {
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<std::atomic<bool>> running;
    bool final_begun = false;
};

// The real engine, whose final recognitions begin only once the run has been
// stopped, so that the stop always comes while one is under way.
class RecognitionAfterStop : public SpeechRecognizer {
public:
    RecognitionAfterStop(std::unique_ptr<SpeechRecognizer> inner, std::shared_ptr<StopWatch> watch)
        : inner_(std::move(inner)), watch_(std::move(watch)) {}
    Result<std::string> transcribe(std::span<const float> samples, std::string_view prompt,
                                   bool final) override {
        if (final) {
            std::shared_ptr<std::atomic<bool>> running;
            {
                std::lock_guard lock(watch_->mutex);
                watch_->final_begun = true;
                running = watch_->running;
            }
            watch_->changed.notify_all();
            while (running && running->load()) std::this_thread::sleep_for(1ms);
        }
        return inner_->transcribe(samples, prompt, final);
    }
    int n_threads() const override { return inner_->n_threads(); }

private:
    std::unique_ptr<SpeechRecognizer> inner_;
    std::shared_ptr<StopWatch> watch_;
};

TEST(StopDuringRecognitionOnPulse,
     TheQuestionBeingRecognisedArrivesAfterTheStopAndBeforeTheNextRun) {
    OSTREL_PULSE_REQUIRE_PROGRAMS("espeak-ng", "sox", "paplay", "pactl");
    auto started = test::PulseDaemon::start({"module-null-sink sink_name=ostrel_test_sink"});
    if (!started) OSTREL_PULSE_SKIP_OR_FAIL("cannot start PulseAudio: " + started.error());
    test::PulseDaemon& daemon = **started;
    ASSERT_EQ(daemon.run({"pactl", "set-default-sink", "ostrel_test_sink"}), 0);

    testing::TempDataHome home;
    const fs::path resources = home.root() / "resources";
    const fs::path model =
        fs::path(OSTREL_TEST_BINARY_DIR) / "fixtures" / "models" / "synthetic-base-hello.bin";
    ASSERT_TRUE(fs::exists(model)) << "build the fixture models first: " << model;
    fs::create_directories(resources / "models");
    fs::create_symlink(model, resources / "models" / "ggml-base.en.bin");
    const auto clip = daemon.folder() / "question.wav";
    ASSERT_TRUE(
        test::make_spoken_clip(daemon.folder(), "How would you design a rate limiter?", clip));

    auto watch = std::make_shared<StopWatch>();
    testing::RecordingAppHandle app;
    app.resources = resources;
    testing::ThreadKeeper threads;
    PipelineServices services;
    services.audio = platform::make_pulse_audio_backend(daemon.server());
    services.load_recognizer =
        [watch](const fs::path& path) -> Result<std::unique_ptr<SpeechRecognizer>> {
        auto engine = load_engine_recognizer(path);
        if (!engine) return engine;
        return std::make_unique<RecognitionAfterStop>(std::move(*engine), watch);
    };
    services.start_thread = threads.starter();
    PipelineMutex pipeline(std::move(services));
    // However the test ends, the run stops before its thread is joined and
    // before the handle it emits to goes.
    struct StopAtEnd {
        PipelineMutex& pipeline;
        ~StopAtEnd() { (void)stop_audio_pipeline(pipeline); }
    } stop_at_end{pipeline};

    ASSERT_TRUE(start_audio_pipeline(app, pipeline, std::nullopt, false).has_value());
    {
        std::lock_guard lock(watch->mutex);
        watch->running = pipeline.lock()->running;
    }
    ASSERT_TRUE(app.wait_for_event("pipeline-status", "running", 60s));
    ASSERT_EQ(daemon.run({"paplay", clip.string()}), 0);
    {
        std::unique_lock lock(watch->mutex);
        ASSERT_TRUE(watch->changed.wait_for(lock, 120s, [&] { return watch->final_begun; }));
    }

    EXPECT_EQ(stop_audio_pipeline(pipeline).value_or(""), "Audio pipeline stopped");
    // The question's line still reaches the page after the stop has
    // answered, and the stopped run's transcript holds it.
    ASSERT_TRUE(app.wait_for_event("transcript-update", "", 120s));
    const auto updates = app.payloads("transcript-update");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_FALSE(updates[0]["text"].get<std::string>().empty());
    EXPECT_EQ(get_transcript(pipeline).value_or(""), updates[0]["full_transcript"]);

    // The next run starts at once; nothing of the stopped one follows its
    // "running".
    {
        std::lock_guard lock(watch->mutex);
        watch->running = nullptr;
    }
    ASSERT_TRUE(start_audio_pipeline(app, pipeline, std::nullopt, false).has_value());
    const auto count_running = [](const std::vector<testing::RecordedEvent>& events) {
        int found = 0;
        for (const auto& event : events) {
            found +=
                event.name == "pipeline-status" && event.payload.value("status", "") == "running";
        }
        return found;
    };
    ASSERT_TRUE(app.wait_for([&](const auto& events) { return count_running(events) == 2; }, 60s));
    EXPECT_EQ(stop_audio_pipeline(pipeline).value_or(""), "Audio pipeline stopped");
    const auto events = app.events();
    int runs = 0;
    for (const auto& event : events) {
        if (event.name == "pipeline-status" && event.payload.value("status", "") == "running")
            ++runs;
        if (event.name == "transcript-update") {
            EXPECT_EQ(runs, 1) << event.payload.dump();
        }
    }
    threads.join_all();
}

}  // namespace
}  // namespace ostrel
