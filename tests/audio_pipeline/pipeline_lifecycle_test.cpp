// Starting and stopping the pipeline with the scripted audio endpoint, the
// scripted speech engine and a recording application handle.

#include "audio_pipeline/pipeline_lifecycle.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "audio_pipeline/pipeline_events.hpp"
#include "platform/audio/fake_audio_backend.hpp"
#include "support/http_test_server.hpp"
#include "support/pipeline_doubles.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::AudioError;
using platform::FakeAudioBackend;
using platform::FakeStep;
using testing::EngineScript;
using testing::RecordedEvent;
using testing::RecordingAppHandle;

// The size written for each installed model file, whether downloaded or bundled.
constexpr std::uintmax_t kModelBytes = 10'485'760;

// Gives the "event {json}" form that event_lines returns, with status before message, for example
// pipeline-status {"status":"running","message":"Listening..."}.
std::string status_line(const std::string& event, const std::string& status,
                        const std::string& message) {
    Json payload = Json::object();
    payload["status"] = status;
    payload["message"] = message;
    return event + " " + payload.dump();
}

// Wires the fake audio backend, the scripted engine loader and the thread keeper's starter into
// the pipeline. The fixture keeps its own pointers to audio and engine, so tests can script them
// after construction. The destructor body runs before any member is destroyed, so processing
// threads are stopped and joined while app, engine and audio still exist.
class PipelineLifecycle : public ::testing::Test {
protected:
    PipelineLifecycle() {
        PipelineServices services;
        services.audio = audio;
        services.load_recognizer = testing::scripted_loader(engine);
        services.start_thread = threads.starter();
        // services is moved in, so later changes go through pipeline->lock()->services, as the
        // download test does.
        pipeline = std::make_unique<PipelineMutex>(std::move(services));
    }

    // Stop whatever still runs, then wait for the processing threads.
    ~PipelineLifecycle() override { testing::stop_and_join(*pipeline, threads); }

    fs::path models_dir() const { return home.app_dir() / "models"; }
    void install_downloaded_model() {
        // The downloaded copy sits in the app directory's models folder; tests that skip this call
        // have no model there.
        testing::write_sized_file(models_dir() / "ggml-base.en.bin", kModelBytes);
    }

    Status start(std::optional<std::string> vocab = std::nullopt, bool include_mic = false) {
        // The lock is held for the whole start_pipeline call, which here always asks for the Base
        // model.
        auto state = pipeline->lock();
        return start_pipeline(*state, app, ModelIndex::Base, vocab, include_mic);
    }
    void stop() { stop_pipeline(*pipeline->lock()); }
    // Each helper takes the lock only for its own call, so two calls in a row may see different
    // states.
    bool running() { return pipeline->lock()->running->load(); }
    std::string transcript() { return pipeline->lock()->transcript_text(); }
    std::vector<std::string> log() const { return testing::stt_log_lines(home.log_dir()); }

    bool wait_for_event(const std::string& line, std::chrono::milliseconds timeout = 30s) {
        return app.wait_for(
            [&](const std::vector<RecordedEvent>& events) {
                for (const auto& event : events) {
                    // This uses the same form as status_line, so a status_line result can be
                    // passed as line. It returns false once the timeout passes without a match.
                    if (event.name + " " + event.payload.dump() == line) return true;
                }
                return false;
            },
            timeout);
    }

    testing::TempDataHome home;
    RecordingAppHandle app;
    std::shared_ptr<FakeAudioBackend> audio = std::make_shared<FakeAudioBackend>();
    std::shared_ptr<EngineScript> engine = std::make_shared<EngineScript>();
    testing::ThreadKeeper threads;
    std::unique_ptr<PipelineMutex> pipeline;

    // loading is the first status of every start shown here; listening ends a successful one.
    const std::string loading =
        status_line("pipeline-status", "loading", "Checking speech recognition model...");
    const std::string listening = status_line("pipeline-status", "running", "Listening...");
};

TEST_F(PipelineLifecycle, AStartChecksTheModelStartsTheCaptureAndListens) {
    install_downloaded_model();
    ASSERT_TRUE(start());
    EXPECT_TRUE(running());
    ASSERT_TRUE(wait_for_event(listening));
    // Exactly two events so far: no mic status appears, since include_mic is false.
    EXPECT_EQ(app.event_lines(), (std::vector<std::string>{loading, listening}));

    const auto lines = log();
    // Expected order: the request, which model copy was chosen, the capture with its stream rate,
    // then the load time and thread count.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "start requested");
    EXPECT_EQ(lines[1], "model: downloaded copy");
    EXPECT_EQ(lines[2], "capture started: stream 16000 Hz (Windows resampling)");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("model loaded in [0-9]+ ms, 2 threads")))
        << lines[3];
    {
        std::lock_guard lock(engine->mutex);
        EXPECT_EQ(engine->loaded, std::vector<fs::path>{models_dir() / "ggml-base.en.bin"});
    }
    // The statistics file of the run.
    EXPECT_EQ(testing::read_file(home.log_dir() / "stt-stats.log"),
              "session start: model=ggml-base.en.bin stream=16000Hz threads=2 build=release\n");
}

TEST_F(PipelineLifecycle, AStreamAtTheMixRateIsLoggedWithTheBuiltInResampler) {
    install_downloaded_model();
    // The 16 kHz request is refused: the stream opens at the 48 kHz mix format.
    audio->refuse(FakeStep::Initialize, AudioError{platform::kErrorUnsupportedFormat, ""}, 1);
    ASSERT_TRUE(start());
    const auto lines = log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "capture started: stream 48000 Hz (built-in resampler)");
}

TEST_F(PipelineLifecycle, AStartWhileRunningChangesNothing) {
    install_downloaded_model();
    ASSERT_TRUE(start());
    ASSERT_TRUE(wait_for_event(listening));
    const auto flag = pipeline->lock()->running;
    const auto buffer = pipeline->lock()->system_buffer;
    const auto events_before = app.events().size();

    // The refused start changes nothing: no event is sent, the running flag and system buffer are
    // the same objects, and there is still one processing thread.
    auto again = start("other", true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Pipeline already running");
    EXPECT_EQ(app.events().size(), events_before);
    EXPECT_EQ(pipeline->lock()->running, flag);
    EXPECT_EQ(pipeline->lock()->system_buffer, buffer);
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(log().back(), "start ignored: already running");
    EXPECT_EQ(threads.started(), 1u);
}

TEST_F(PipelineLifecycle, ACaptureThatCannotStartFailsTheStart) {
    install_downloaded_model();
    audio->refuse(FakeStep::DefaultEndpoint, AudioError{platform::kErrorFail, "no sink"});
    auto started = start();
    ASSERT_FALSE(started);
    // The message is "Audio capture failed: " followed by the backend's text, which names the
    // failed step and the backend message.
    const std::string message =
        "Audio capture failed: Failed to get default output device: no sink (0x80004005)";
    EXPECT_EQ(started.error(), message);
    EXPECT_EQ(app.event_lines(), (std::vector<std::string>{
                                     loading, status_line("pipeline-status", "error", message)}));
    // A failed capture leaves no capture held and no processing thread started.
    EXPECT_FALSE(running());
    EXPECT_FALSE(pipeline->lock()->system_capture.has_value());
    EXPECT_EQ(threads.started(), 0u);
    EXPECT_EQ(log().back(), "error: " + message);
}

TEST_F(PipelineLifecycle, AMicrophoneThatCannotStartLeavesTheRunWithoutIt) {
    install_downloaded_model();
    // The second endpoint asked for is the microphone's.
    audio->refuse(FakeStep::DefaultEndpoint, AudioError{platform::kErrorFail, "busy"}, 2);
    ASSERT_TRUE(start(std::nullopt, true));
    const std::string text = "No microphone found: busy (0x80004005)";
    ASSERT_TRUE(wait_for_event(listening));
    EXPECT_EQ(
        app.event_lines(),
        (std::vector<std::string>{loading, status_line("mic-status", "error", text), listening}));
    EXPECT_TRUE(running());
    EXPECT_EQ(pipeline->lock()->mic_buffer, nullptr);
    EXPECT_FALSE(pipeline->lock()->mic_capture.has_value());
    const auto lines = log();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "microphone capture failed: " + text),
              lines.end());
}

TEST_F(PipelineLifecycle, AMicrophoneThatStartsIsAnnounced) {
    install_downloaded_model();
    ASSERT_TRUE(start(std::nullopt, true));
    ASSERT_TRUE(wait_for_event(listening));
    EXPECT_EQ(
        app.event_lines(),
        (std::vector<std::string>{
            loading, status_line("mic-status", "running", "Also transcribing your microphone"),
            listening}));
    EXPECT_NE(pipeline->lock()->mic_buffer, nullptr);
    // At index 3, the microphone line follows the request, model and system capture lines.
    EXPECT_EQ(log()[3], "microphone capture started: stream 16000 Hz");

    stop();
    // stop drops the microphone buffer and both captures.
    EXPECT_EQ(pipeline->lock()->mic_buffer, nullptr);
    EXPECT_FALSE(pipeline->lock()->mic_capture.has_value());
    EXPECT_FALSE(pipeline->lock()->system_capture.has_value());
}

TEST_F(PipelineLifecycle, SpeechFromTheEndpointBecomesATranscriptThatOutlivesTheStop) {
    install_downloaded_model();
    engine->finals = {"Hello there."};
    // 350 characters of two bytes each: the engine sees the first 300.
    std::string vocab;
    // 350 two-byte characters make 700 bytes; the prompt is cut by characters to 300, that is 600
    // bytes.
    for (int i = 0; i < 350; ++i) vocab += "\u00E9";
    ASSERT_TRUE(start(vocab));
    // One utterance: 20 loud frames and 33 quiet ones, at 16 kHz mono.
    std::vector<float> samples(53 * 320, 0.0f);
    // 53 frames of 320 samples: the first 20 at 0.1, the other 33 silent, 16'960 samples in all.
    std::fill(samples.begin(), samples.begin() + 20 * 320, 0.1f);
    audio->queue_packet(platform::float_packet(samples, 1));

    ASSERT_TRUE(app.wait_for(
        [](const auto& events) {
            for (const auto& event : events) {
                if (event.name == "transcript-update") return true;
            }
            return false;
        },
        5s));
    const auto updates = app.payloads("transcript-update");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0]["text"], "Hello there.");
    EXPECT_EQ(updates[0]["full_transcript"], "Hello there.");
    {
        std::lock_guard lock(engine->mutex);
        ASSERT_EQ(engine->final_prompts.size(), 1u);
        std::string expected;
        for (int i = 0; i < 300; ++i) expected += "\u00E9";
        EXPECT_EQ(engine->final_prompts[0], expected);
        // The engine received 9'600 samples: the 20 loud frames plus 10 of the quiet ones.
        EXPECT_EQ(engine->final_samples[0], 30u * 320);
    }
    EXPECT_EQ(transcript(), "Hello there.");

    stop();
    EXPECT_FALSE(running());
    // The transcript survives the stop and is only cleared by the next start.
    EXPECT_EQ(transcript(), "Hello there.");
    // The capture thread is joined and the buffers are empty.
    EXPECT_FALSE(pipeline->lock()->system_capture.has_value());
    EXPECT_TRUE(pipeline->lock()->system_buffer->lock()->samples.empty());
    // The processing thread ends on its own right after the stop.
    threads.join_all();
    const auto lines = log();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "stop requested");
    EXPECT_EQ(lines.back(), "processing loop stopped");

    // The next start begins a new transcript.
    ASSERT_TRUE(start());
    EXPECT_EQ(transcript(), "");
}

TEST_F(PipelineLifecycle, AStopWithoutARunSucceeds) {
    stop();
    stop();
    // Each stop logs its request even with nothing to stop, and sends no event.
    EXPECT_EQ(log(), (std::vector<std::string>{"stop requested", "stop requested"}));
    EXPECT_FALSE(running());
    EXPECT_TRUE(app.events().empty());
}

TEST_F(PipelineLifecycle, AnEngineThatCannotLoadLeavesTheCapturesUntilTheNextStart) {
    install_downloaded_model();
    engine->load_error = "Failed to load Whisper model: Failed to create a new whisper context.";
    // The start returns success before the model load fails; the failure arrives later as an error
    // status.
    ASSERT_TRUE(start());
    const std::string message =
        "STT engine failed: Failed to load Whisper model: Failed to create a new whisper context.";
    ASSERT_TRUE(wait_for_event(status_line("pipeline-status", "error", message)));
    threads.join_all();
    EXPECT_FALSE(running());
    // After the failed load, running is false, but the system capture is still held and still
    // capturing.
    const auto old_capturing = pipeline->lock()->system_capture->capturing;
    EXPECT_TRUE(old_capturing->load());

    // The next start stops the held capture before it opens a new one.
    engine->load_error.reset();
    ASSERT_TRUE(start());
    // The held capture's flag is cleared, and a new flag object replaces it.
    EXPECT_FALSE(old_capturing->load());
    EXPECT_TRUE(running());
    EXPECT_NE(pipeline->lock()->system_capture->capturing, old_capturing);
}

TEST_F(PipelineLifecycle, ACaptureFailureDuringTheRunStopsTheLoop) {
    install_downloaded_model();
    ASSERT_TRUE(start());
    ASSERT_TRUE(wait_for_event(listening));
    const auto lost = AudioError::from_code(platform::kErrorDeviceInvalidated);
    audio->queue_failure(FakeStep::GetBuffer, lost);
    const std::string message =
        "Audio device lost: " + lost.text() + " \u2014 stop and start listening again.";
    ASSERT_TRUE(wait_for_event(status_line("pipeline-status", "error", message)));
    // The loop ends on its own after sending the error, so join_all returns and running is false.
    threads.join_all();
    EXPECT_FALSE(running());
}

TEST_F(PipelineLifecycle, TheBundledModelWinsAndTheDownloadedCopyIsRemoved) {
    install_downloaded_model();
    const fs::path resources = home.root() / "resources";
    testing::write_sized_file(resources / "models" / "ggml-base.en.bin", kModelBytes);
    // With resources set, the bundled file is chosen, and the downloaded copy is deleted and
    // logged. The engine then loads the bundled path.
    app.resources = resources;
    ASSERT_TRUE(start());
    const auto lines = log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "model: bundled");
    EXPECT_EQ(lines[2], "removed old downloaded model copy");
    EXPECT_FALSE(fs::exists(models_dir() / "ggml-base.en.bin"));
    ASSERT_TRUE(wait_for_event(listening));
    std::lock_guard lock(engine->mutex);
    EXPECT_EQ(engine->loaded, std::vector<fs::path>{resources / "models" / "ggml-base.en.bin"});
}

TEST_F(PipelineLifecycle, AFailedDownloadIsReportedAndNothingStarts) {
    testing::HttpTestServer server(
        [](const testing::RecordedRequest&) { return testing::ScriptedResponse::text(404, "no"); });
    {
        auto state = pipeline->lock();
        // Every request to this server gets a 404. No model is installed, so the start tries to
        // download from here.
        state->services.model_repository = ModelRepository{server.base_url() + "/m/", 5s};
    }
    auto started = start();
    ASSERT_FALSE(started);
    const std::string message = "Model download failed with status: 404 Not Found";
    EXPECT_EQ(started.error(), message);
    EXPECT_EQ(app.event_lines(),
              (std::vector<std::string>{
                  loading,
                  status_line("pipeline-status", "downloading",
                              "Preparing speech recognition (one-time download)..."),
                  status_line("pipeline-status", "error", message)}));
    // Only one request is made, and the error ends the start before any audio backend call.
    EXPECT_EQ(log(), (std::vector<std::string>{"start requested", "model not found, downloading",
                                               "error: " + message}));
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_TRUE(audio->calls().empty());
    EXPECT_FALSE(running());
}

}  // namespace
}  // namespace ostrel
