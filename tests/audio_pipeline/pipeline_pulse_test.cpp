// The whole pipeline with real parts: a PulseAudio daemon whose null sink plays
// three spoken questions, the PulseAudio capture of its loopback, the
// segmenter, and whisper.cpp on a synthetic model, started and stopped through
// the commands.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "audio_pipeline/pipeline_lifecycle.hpp"
#include "commands/pipeline_commands.hpp"
#include "main/dispatcher.hpp"
#include "platform/audio/pulse_audio_backend.hpp"
#include "support/pipeline_doubles.hpp"
#include "support/pulse_daemon.hpp"
#include "support/recording_app_handle.hpp"
#include "support/recording_responder.hpp"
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

TEST(PipelineOnPulse, ThreeSpokenQuestionsBecomeThreeFinalRecognitions) {
    OSTREL_PULSE_REQUIRE_PROGRAMS("espeak-ng", "sox", "paplay", "pactl");
    const fs::path model =
        fs::path(OSTREL_TEST_BINARY_DIR) / "fixtures" / "models" / "synthetic-hello.bin";
    ASSERT_TRUE(fs::exists(model)) << "build the fixture models first: " << model;
    OSTREL_START_PULSE_DAEMON(daemon, {"module-null-sink sink_name=ostrel_test_sink"});
    ASSERT_EQ(daemon.run({"pactl", "set-default-sink", "ostrel_test_sink"}), 0);

    // Three questions, each followed by 1.5 s of silence so that it ends as an
    // utterance while the sink still plays.
    const char* questions[] = {
        "What is the difference between a process and a thread?",
        "How would you design a rate limiter?",
        "Why do you want to work here?",
    };
    std::vector<fs::path> clips;
    for (std::size_t i = 0; i < std::size(questions); ++i) {
        const auto spoken = daemon.folder() / ("question" + std::to_string(i) + ".wav");
        const auto padded = daemon.folder() / ("padded" + std::to_string(i) + ".wav");
        ASSERT_EQ(test::run_program({"espeak-ng", "-w", spoken.string(), questions[i]}), 0);
        ASSERT_EQ(test::run_program({"sox", spoken.string(), padded.string(), "pad", "0.3", "1.5"}),
                  0);
        clips.push_back(padded);
    }

    testing::TempDataHome home;
    testing::RecordingAppHandle app;
    const fs::path resources = home.root() / "resources";
    fs::create_directories(resources / "models");
    fs::copy_file(model, resources / "models" / "ggml-base.en.bin");
    app.resources = resources;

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
    AppState app_state;
    ManagedStates states{app_state, pipeline};
    auto call = [&](const std::string& name, Json args) {
        testing::RecordingResponder recorder;
        invoke_handler(testing::make_request(name, std::move(args), recorder, &app), states);
        auto answer = recorder.answer();
        EXPECT_TRUE(answer.has_value()) << name;
        return answer.value_or(testing::Answer{});
    };

    const auto start = call("start_audio_pipeline", {{"includeMic", false}});
    ASSERT_TRUE(start.resolved) << start.error;
    EXPECT_EQ(start.value, "Audio pipeline started");
    ASSERT_TRUE(app.wait_for(
        [](const auto& events) {
            for (const auto& event : events) {
                if (event.name == "pipeline-status" && event.payload["status"] == "running") {
                    return true;
                }
            }
            return false;
        },
        60s));

    for (const auto& clip : clips) ASSERT_EQ(daemon.run({"paplay", clip.string()}), 0);

    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (finals->count() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    // Nothing more is coming: the sink is silent.
    std::this_thread::sleep_for(1500ms);

    const auto stats = testing::read_file(home.log_dir() / "stt-stats.log");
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

    const auto transcript = call("get_transcript", Json::object());
    EXPECT_EQ(transcript.value, updates.back()["full_transcript"]);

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
}

}  // namespace
}  // namespace ostrel
