// The whole pipeline with real parts: a PulseAudio daemon whose null sink plays
// three spoken questions, the PulseAudio capture of its loopback, the
// segmenter, and whisper.cpp on a synthetic model, started and stopped through
// the commands.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "audio_pipeline/pipeline_lifecycle.hpp"
#include "commands/pipeline_commands.hpp"
#include "main/dispatcher.hpp"
#include "platform/audio/pulse_audio_backend.hpp"
#include "support/child_process.hpp"
#include "support/pipeline_doubles.hpp"
#include "support/process_memory.hpp"
#include "support/pulse_daemon.hpp"
#include "support/recording_app_handle.hpp"
#include "support/recording_responder.hpp"
#include "support/spoken_clip.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the real engine answered to each final recognition.
struct FinalTexts {
    std::mutex mutex;
    std::vector<std::string> texts;
    std::size_t count() {
        std::lock_guard lock(mutex);
        return texts.size();
    }
};

// The engine, with its final answers noted.
class NotingRecognizer : public SpeechRecognizer {
public:
    NotingRecognizer(std::unique_ptr<SpeechRecognizer> inner, std::shared_ptr<FinalTexts> finals)
        : inner_(std::move(inner)), finals_(std::move(finals)) {}
    Result<std::string> transcribe(std::span<const float> samples, std::string_view prompt,
                                   bool final) override {
        auto text = inner_->transcribe(samples, prompt, final);
        if (final) {
            std::lock_guard lock(finals_->mutex);
            finals_->texts.push_back(text ? *text : "<error: " + text.error() + ">");
        }
        return text;
    }
    int n_threads() const override { return inner_->n_threads(); }

private:
    std::unique_ptr<SpeechRecognizer> inner_;
    std::shared_ptr<FinalTexts> finals_;
};

// The standard output of a shell command.
std::string command_output(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[256];
        while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
        ::pclose(pipe);
    }
    return output;
}

std::size_t count_lines_starting(const std::string& text, const std::string& start) {
    std::istringstream lines(text);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) count += line.rfind(start, 0) == 0;
    return count;
}

// A private PulseAudio daemon whose null sink is the default output, and a
// data home with a resource folder for the bundled model.
class PipelineOnPulse : public ::testing::Test {
protected:
    void SetUp() override {
        OSTREL_PULSE_REQUIRE_PROGRAMS("espeak-ng", "sox", "paplay", "pactl");
        auto started = test::PulseDaemon::start({"module-null-sink sink_name=ostrel_test_sink"});
        if (!started) OSTREL_PULSE_SKIP_OR_FAIL("cannot start PulseAudio: " + started.error());
        daemon_ = std::move(*started);
        ASSERT_EQ(daemon_->run({"pactl", "set-default-sink", "ostrel_test_sink"}), 0);
    }

    // Makes the fixture model of that name the bundled model.
    void bundle_model(const std::string& name) {
        const fs::path model = fs::path(OSTREL_TEST_BINARY_DIR) / "fixtures" / "models" / name;
        ASSERT_TRUE(fs::exists(model)) << "build the fixture models first: " << model;
        fs::create_directories(resources_ / "models");
        fs::create_symlink(model, resources_ / "models" / "ggml-base.en.bin");
    }

    std::unique_ptr<test::PulseDaemon> daemon_;
    testing::TempDataHome home_;
    const fs::path resources_ = home_.root() / "resources";
};

TEST_F(PipelineOnPulse, ThreeSpokenQuestionsBecomeThreeFinalRecognitions) {
    ASSERT_NO_FATAL_FAILURE(bundle_model("synthetic-hello.bin"));
    test::PulseDaemon& daemon = *daemon_;

    const char* questions[] = {
        "What is the difference between a process and a thread?",
        "How would you design a rate limiter?",
        "Why do you want to work here?",
    };
    std::vector<fs::path> clips;
    for (std::size_t i = 0; i < std::size(questions); ++i) {
        clips.push_back(daemon.folder() / ("question" + std::to_string(i) + ".wav"));
        ASSERT_TRUE(test::make_spoken_clip(daemon.folder(), questions[i], clips.back()));
    }

    testing::RecordingAppHandle app;
    app.resources = resources_;

    auto finals = std::make_shared<FinalTexts>();
    testing::ThreadKeeper threads;
    PipelineServices services;
    services.audio = platform::make_pulse_audio_backend(daemon.server());
    services.load_recognizer =
        [finals](const fs::path& path) -> Result<std::unique_ptr<SpeechRecognizer>> {
        auto engine = load_engine_recognizer(path);
        if (!engine) return engine;
        return std::make_unique<NotingRecognizer>(std::move(*engine), finals);
    };
    services.start_thread = threads.starter();
    PipelineMutex pipeline(std::move(services));
    testing::PipelineGuard guard(pipeline, threads);
    AppState app_state;
    ManagedStates states{app_state, pipeline};
    auto call = [&](const std::string& name, Json args) {
        testing::RecordingResponder recorder;
        invoke_handler(testing::make_request(name, std::move(args), recorder, &app), states);
        auto answer = recorder.wait(60s);
        EXPECT_TRUE(answer.has_value()) << name;
        return answer.value_or(testing::Answer{});
    };

    const auto start = call("start_audio_pipeline", {{"includeMic", false}});
    ASSERT_TRUE(start.resolved) << start.error;
    EXPECT_EQ(start.value, "Audio pipeline started");
    ASSERT_TRUE(app.wait_for_event("pipeline-status", "running", 60s));

    for (const auto& clip : clips) ASSERT_EQ(daemon.run({"paplay", clip.string()}), 0);

    ASSERT_TRUE(testing::wait_until([&] { return finals->count() >= 3; }, 120s));

    // Once the processing thread has ended, everything it made is in.
    const auto capturing = pipeline.lock()->system_capture->capturing;
    const auto stop = call("stop_audio_pipeline", Json::object());
    EXPECT_EQ(stop.value, "Audio pipeline stopped");
    EXPECT_FALSE(capturing->load());
    EXPECT_FALSE(pipeline.lock()->system_capture.has_value());
    // The server has no record stream left.
    EXPECT_EQ(command_output("PULSE_SERVER='" + daemon.server() +
                             "' pactl list short source-outputs 2>/dev/null"),
              "");
    threads.join_all();
    EXPECT_EQ(call("is_pipeline_running", Json::object()).value, false);

    const auto stats = testing::read_file(home_.log_dir() / "stt-stats.log");
    EXPECT_EQ(count_lines_starting(stats, "final "), 3u) << stats;
    std::vector<std::string> answered;
    {
        std::lock_guard lock(finals->mutex);
        EXPECT_EQ(finals->texts.size(), 3u);
        for (const auto& text : finals->texts) {
            if (!text.empty()) answered.push_back(text);
        }
    }

    const auto statuses = app.payloads("pipeline-status");
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[0]["status"], "loading");
    EXPECT_EQ(statuses[1]["status"], "running");
    EXPECT_EQ(statuses.size(), 2u);

    const auto updates = app.payloads("transcript-update");
    std::vector<std::string> update_texts;
    for (const auto& update : updates) update_texts.push_back(update["text"]);
    EXPECT_EQ(update_texts, answered);
    ASSERT_FALSE(updates.empty());
    // The first line had no prompt: the model's crafted text.
    EXPECT_EQ(updates[0]["text"], "Hello world.");

    // The transcript stays readable after the stop.
    const auto transcript = call("get_transcript", Json::object());
    EXPECT_EQ(transcript.value, updates.back()["full_transcript"]);
}

// A user listens to one call after another without restarting the program:
// once a session has stopped and its processing thread has ended, the process
// holds no more memory and no more threads than after the first session.
// Sessions run on a model with base.en's dimensions, whose engine allocates
// some 400 MB while it lives.
TEST_F(PipelineOnPulse, EachSessionGivesBackWhatItUsed) {
    ASSERT_NO_FATAL_FAILURE(bundle_model("synthetic-base-hello.bin"));
    test::PulseDaemon& daemon = *daemon_;
    const auto clip = daemon.folder() / "question.wav";
    ASSERT_TRUE(
        test::make_spoken_clip(daemon.folder(), "How would you design a rate limiter?", clip));

    testing::ThreadKeeper threads;
    PipelineServices services;
    services.audio = platform::make_pulse_audio_backend(daemon.server());
    services.start_thread = threads.starter();
    PipelineMutex pipeline(std::move(services));

    struct AfterStop {
        testing::ProcessMemory memory;
        std::uint64_t heap = 0;
        int threads = 0;
    };
    std::vector<AfterStop> after;
    for (int session = 1; session <= 3; ++session) {
        SCOPED_TRACE("session " + std::to_string(session));
        testing::RecordingAppHandle app;
        app.resources = resources_;
        testing::PipelineGuard guard(pipeline, threads);
        ASSERT_TRUE(start_audio_pipeline(app, pipeline, std::nullopt, false).has_value());
        ASSERT_TRUE(app.wait_for_event("pipeline-status", "running", 60s));
        ASSERT_EQ(daemon.run({"paplay", clip.string()}), 0);
        ASSERT_TRUE(app.wait_for_event("transcript-update", "", 120s));
        EXPECT_EQ(stop_audio_pipeline(pipeline).value_or(""), "Audio pipeline stopped");
        threads.join_all();
        const int settled = testing::settled_thread_count();
        after.push_back({testing::process_memory(), testing::heap_in_use(), settled});
    }

    const auto mib = [](std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); };
    for (std::size_t i = 1; i < after.size(); ++i) {
        SCOPED_TRACE("after stop " + std::to_string(i + 1));
        // Nothing of a session stays allocated: engine, buffers, events.
        EXPECT_LT(mib(after[i].heap), mib(after[0].heap) + 2.0);
        // The engine's worker threads end with the processing thread.
        EXPECT_LE(after[i].threads, after[0].threads);
    }
#if !defined(__SANITIZE_ADDRESS__)
    // What was freed goes back to the system. (AddressSanitizer's allocator
    // keeps freed blocks in quarantine, so there the resident size tells
    // nothing about ours.)
    EXPECT_LE(mib(after.back().memory.resident), mib(after[0].memory.resident) * 1.05)
        << "resident after stop 1: " << mib(after[0].memory.resident) << " MiB";
#endif
    for (std::size_t i = 0; i < after.size(); ++i) {
        std::printf("after stop %zu: resident %.1f MiB, heap in use %.1f MiB, %d threads\n", i + 1,
                    mib(after[i].memory.resident), mib(after[i].heap), after[i].threads);
    }
}

}  // namespace
}  // namespace ostrel
