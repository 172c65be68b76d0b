// Stopping a run while its final recognition is under way, and starting the
// next one at once: the scripted audio endpoint, a speech engine that holds a
// final recognition until the test lets it finish, and a recording handle.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "audio_pipeline/pipeline_lifecycle.hpp"
#include "main/dispatcher.hpp"
#include "platform/audio/fake_audio_backend.hpp"
#include "support/event_loop_calls.hpp"
#include "support/patience.hpp"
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
    const auto question = [](int run) { return "Question " + std::to_string(run) + "?"; };
    {
        std::lock_guard lock(gate->mutex);
        gate->texts = {question(1)};
    }
    ASSERT_TRUE(start_pipeline(*pipeline->lock(), app, ModelIndex::Base, std::nullopt, false));
    for (int run = 1; run <= kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_TRUE(wait_for_count("pipeline-status", "running", run));
        const auto running = pipeline->lock()->running;
        const auto transcript = pipeline->lock()->transcript;
        speak();
        gate->wait_started(run);

        // The stop comes while the recognition is under way and returns
        // without waiting for it.
        std::promise<void> stop_returned;
        std::thread stopper([&] {
            stop_pipeline(*pipeline->lock());
            stop_returned.set_value();
        });
        EXPECT_EQ(stop_returned.get_future().wait_for(testing::patient(20s)),
                  std::future_status::ready)
            << "the stop waited for the recognition";
        EXPECT_FALSE(running->load());
        EXPECT_EQ(count("transcript-update"), run - 1);

        // The next run starts at once; it goes ahead once the recognition has
        // ended, whose line still arrives, into the stopped run's transcript.
        std::thread starter;
        if (run < kRuns) {
            {
                std::lock_guard lock(gate->mutex);
                gate->texts.push_back(question(run + 1));
            }
            starter = std::thread([&] {
                EXPECT_TRUE(
                    start_pipeline(*pipeline->lock(), app, ModelIndex::Base, std::nullopt, false));
            });
        }
        gate->set_open(true);
        stopper.join();
        if (starter.joinable()) starter.join();
        ASSERT_TRUE(wait_for_count("transcript-update", "", run));
        gate->set_open(false);
        EXPECT_EQ(*transcript->lock(), question(run));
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

// The page's Stop while the other side's last question is being recognised,
// and its Start right after, through the dispatcher as the event loop runs
// them: neither call holds the loop for the recognition, the stop answers
// while it is still under way, and the start answers once it has ended.
TEST_F(SessionOrder, StopAndTheNextStartDoNotHoldTheEventLoopForARecognition) {
    AppState app_state;
    ManagedStates states{app_state, *pipeline};
    testing::EventLoopCalls calls(states, &app);
    // However the test ends, the held recognition is let go before the calls
    // are waited for.
    struct OpenAtEnd {
        std::shared_ptr<FinalGate> gate;
        ~OpenAtEnd() { gate->set_open(true); }
    } open_at_end{gate};

    {
        std::lock_guard lock(gate->mutex);
        gate->texts = {"What is a mutex?"};
    }
    auto& first = calls.dispatch("start_audio_pipeline", {{"includeMic", false}});
    ASSERT_TRUE(first.recorder.wait(30s).has_value());
    ASSERT_TRUE(wait_for_count("pipeline-status", "running", 1));
    speak();
    gate->wait_started(1);

    auto& stop = calls.dispatch("stop_audio_pipeline");
    EXPECT_TRUE(stop.loop_free(20s)) << "the stop held the event loop";
    const auto stopped = stop.recorder.wait(20s);
    ASSERT_TRUE(stopped.has_value()) << "the stop waited for the recognition";
    EXPECT_TRUE(stopped->resolved);
    EXPECT_EQ(stopped->value, "Audio pipeline stopped");
    EXPECT_EQ(count("transcript-update"), 0);

    auto& next = calls.dispatch("start_audio_pipeline", {{"includeMic", false}});
    EXPECT_TRUE(next.loop_free(20s)) << "the start held the event loop";
    // It cannot answer before the stopped run's thread has ended.
    EXPECT_FALSE(next.recorder.answer().has_value());
    // Meanwhile the loop serves other calls.
    auto& log_path = calls.dispatch("get_log_path");
    EXPECT_TRUE(log_path.loop_free(20s));
    EXPECT_TRUE(log_path.recorder.wait(20s).has_value());

    gate->set_open(true);
    const auto started = next.recorder.wait(30s);
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->value, "Audio pipeline started");
    ASSERT_TRUE(wait_for_count("pipeline-status", "running", 2));

    // The stopped run's line came, and before the next run's "running".
    std::vector<std::string> order;
    for (const auto& event : app.events()) {
        if (event.name == "transcript-update") {
            order.push_back(event.payload["text"].get<std::string>());
        }
        if (event.name == "pipeline-status" && event.payload.value("status", "") == "running") {
            order.push_back("running");
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"running", "What is a mutex?", "running"}));
    EXPECT_EQ(app.payloads("transcript-update").at(0)["full_transcript"], "What is a mutex?");
}

// A stop while the engine is still loading does not wait for the load; the
// next start begins only once the stopped run's processing thread has ended.
TEST_F(SessionOrder, ANewStartBeginsOnlyOnceTheStoppedRunsProcessingThreadHasEnded) {
    ASSERT_TRUE(start_pipeline(*pipeline->lock(), app, ModelIndex::Base, std::nullopt, false));
    const auto end = pipeline->lock()->processing_end;
    ASSERT_NE(end, nullptr);
    stop_pipeline(*pipeline->lock());
    ASSERT_TRUE(start_pipeline(*pipeline->lock(), app, ModelIndex::Base, std::nullopt, false));
    EXPECT_TRUE(end->ended());
    EXPECT_NE(pipeline->lock()->processing_end, end);
    const auto log = testing::stt_log_lines(home.log_dir());
    const auto stopped = std::find(log.begin(), log.end(), "processing loop stopped");
    const auto second_start = std::find(log.rbegin(), log.rend(), "start requested").base();
    ASSERT_NE(stopped, log.end());
    // The first run's thread ended before the second run checked its model.
    const auto checked = std::find(second_start, log.end(), "model: downloaded copy");
    ASSERT_NE(checked, log.end());
    EXPECT_LT(stopped - log.begin(), checked - log.begin());
}

}  // namespace
}  // namespace ostrel
