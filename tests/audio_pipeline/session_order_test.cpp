// Stopping a run while its final recognition is under way, and starting the
// next one at once: the scripted audio endpoint, a speech engine that holds a
// final recognition until the test lets it finish, and a recording handle.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "audio_pipeline/pipeline_lifecycle.hpp"
#include "platform/audio/fake_audio_backend.hpp"
#include "support/pipeline_doubles.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::RecordedEvent;

// Final recognitions wait here until the test opens the gate.
struct FinalGate {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    bool open = false;
    std::deque<std::string> texts;

    void wait_started(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started >= count; });
    }
    void set_open(bool value) {
        {
            std::lock_guard lock(mutex);
            open = value;
        }
        changed.notify_all();
    }
};

class GatedRecognizer : public SpeechRecognizer {
public:
    explicit GatedRecognizer(std::shared_ptr<FinalGate> gate) : gate_(std::move(gate)) {}
    Result<std::string> transcribe(std::span<const float>, std::string_view, bool final) override {
        if (!final) return std::string();
        std::unique_lock lock(gate_->mutex);
        ++gate_->started;
        gate_->changed.notify_all();
        gate_->changed.wait(lock, [&] { return gate_->open; });
        if (gate_->texts.empty()) return std::string();
        std::string text = gate_->texts.front();
        gate_->texts.pop_front();
        return text;
    }
    int n_threads() const override { return 2; }

private:
    std::shared_ptr<FinalGate> gate_;
};

class SessionOrder : public ::testing::Test {
protected:
    SessionOrder() {
        testing::write_sized_file(home.app_dir() / "models" / "ggml-base.en.bin", 10'485'760);
        PipelineServices services;
        services.audio = audio;
        services.load_recognizer =
            [gate =
                 gate](const std::filesystem::path&) -> Result<std::unique_ptr<SpeechRecognizer>> {
            return std::make_unique<GatedRecognizer>(gate);
        };
        services.start_thread = threads.starter();
        pipeline = std::make_unique<PipelineMutex>(std::move(services));
    }
    ~SessionOrder() override {
        gate->set_open(true);
        stop_pipeline(*pipeline->lock());
        threads.join_all();
    }

    // One utterance: 20 loud frames and 33 quiet ones.
    void speak() {
        std::vector<float> samples(53 * 320, 0.0f);
        std::fill(samples.begin(), samples.begin() + 20 * 320, 0.1f);
        audio->queue_packet(platform::float_packet(samples, 1));
    }

    int count(const std::string& name, const std::string& status = "") {
        int found = 0;
        for (const auto& event : app.events()) {
            found += event.name == name &&
                     (status.empty() || event.payload.value("status", "") == status);
        }
        return found;
    }

    bool wait_for_count(const std::string& name, const std::string& status, int n) {
        return app.wait_for(
            [&](const std::vector<RecordedEvent>& events) {
                int found = 0;
                for (const auto& event : events) {
                    found += event.name == name &&
                             (status.empty() || event.payload.value("status", "") == status);
                }
                return found >= n;
            },
            30s);
    }

    testing::TempDataHome home;
    testing::RecordingAppHandle app;
    std::shared_ptr<platform::FakeAudioBackend> audio =
        std::make_shared<platform::FakeAudioBackend>();
    std::shared_ptr<FinalGate> gate = std::make_shared<FinalGate>();
    testing::ThreadKeeper threads;
    std::unique_ptr<PipelineMutex> pipeline;
};

// The user stops while the other side's last question is being recognised,
// and starts listening again at once, several times in a row.
TEST_F(SessionOrder, AStopDuringAFinalRecognitionDeliversItsLineBeforeTheNextRunStarts) {
    constexpr int kRuns = 4;
    for (int run = 1; run <= kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string text = "Question " + std::to_string(run) + "?";
        {
            std::lock_guard lock(gate->mutex);
            gate->open = false;
            gate->texts = {text};
        }
        ASSERT_TRUE(start_pipeline(*pipeline->lock(), app, ModelIndex::Base, std::nullopt, false));
        ASSERT_TRUE(wait_for_count("pipeline-status", "running", run));
        const auto running = pipeline->lock()->running;
        speak();
        gate->wait_started(run);

        // The stop comes while the recognition is under way; it is let finish
        // only once the stop has cleared the run's flag.
        std::atomic<int> lines_when_stopped{-1};
        std::thread stopper([&] {
            stop_pipeline(*pipeline->lock());
            lines_when_stopped = count("transcript-update");
        });
        while (running->load()) std::this_thread::yield();
        gate->set_open(true);
        stopper.join();

        // The line was emitted before the stop returned.
        EXPECT_EQ(lines_when_stopped.load(), run);
        EXPECT_EQ(pipeline->lock()->transcript_text(), text);
    }

    // In the order the page received them, every line belongs to the run
    // that last reported running, and carries that run's transcript only.
    int runs_seen = 0;
    for (const auto& event : app.events()) {
        if (event.name == "pipeline-status" && event.payload.value("status", "") == "running") {
            ++runs_seen;
        }
        if (event.name == "transcript-update") {
            const std::string text = "Question " + std::to_string(runs_seen) + "?";
            EXPECT_EQ(event.payload["text"], text);
            EXPECT_EQ(event.payload["full_transcript"], text);
        }
    }
    EXPECT_EQ(runs_seen, kRuns);
    EXPECT_EQ(count("transcript-update"), kRuns);
}

// A stop while the engine is still loading waits for the load, and the run's
// processing thread has ended when it returns.
TEST_F(SessionOrder, AStopAnswersOnlyOnceTheProcessingThreadHasEnded) {
    ASSERT_TRUE(start_pipeline(*pipeline->lock(), app, ModelIndex::Base, std::nullopt, false));
    const auto end = pipeline->lock()->processing_end;
    ASSERT_NE(end, nullptr);
    stop_pipeline(*pipeline->lock());
    EXPECT_TRUE(end->ended());
    const auto log = testing::stt_log_lines(home.log_dir());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "processing loop stopped");
}

}  // namespace
}  // namespace ostrel
