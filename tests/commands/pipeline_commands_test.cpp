// The pipeline, model and folder commands through the dispatcher.

#include "commands/pipeline_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "audio_pipeline/pipeline_lifecycle.hpp"
#include "main/dispatcher.hpp"
#include "platform/audio/fake_audio_backend.hpp"
#include "support/child_process.hpp"
#include "support/event_loop_calls.hpp"
#include "support/http_test_server.hpp"
#include "support/pipeline_doubles.hpp"
#include "support/recording_app_handle.hpp"
#include "support/recording_responder.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Answer;
using testing::make_request;
using testing::RecordingResponder;

// 10,485,760 bytes is 10 × 1024 × 1024. IsModelReadyLooksForAValidCopy shows that a copy one byte
// smaller than this is not ready.
constexpr std::uintmax_t kModelBytes = 10'485'760;

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    // The old value is saved before anything changes, so the destructor can restore it. A null
    // value unsets the variable for the test.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // The variable is set back to the saved text, or unset if it had none before. name_ is only a
    // pointer, so the name must outlive the object; the string literals used here do.
    ~ScopedEnv() {
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// Builds a pipeline with the fake audio backend, the scripted engine and a thread keeper. states
// holds references to app_state and *pipeline, so the pipeline is created first.
class PipelineCommands : public ::testing::Test {
protected:
    PipelineCommands() {
        PipelineServices services;
        services.audio = audio;
        services.load_recognizer = testing::scripted_loader(engine);
        services.start_thread = threads.starter();
        pipeline = std::make_unique<PipelineMutex>(std::move(services));
        states = std::make_unique<ManagedStates>(ManagedStates{app_state, *pipeline});
    }
    // The destructor body runs before any member is destroyed. So the run is stopped and its
    // threads joined while app, audio and engine still exist.
    ~PipelineCommands() override { testing::stop_and_join(*pipeline, threads); }

    // Dispatches the command and waits for its answer, because these commands answer from a worker
    // rather than inside invoke_handler. It checks there is exactly one answer. A missing answer
    // returns an empty Answer after recording the failure. with_app false passes no application
    // handle.
    Answer call(const std::string& name, Json args = Json::object(), bool with_app = true) {
        RecordingResponder recorder;
        EXPECT_TRUE(invoke_handler(
            make_request(name, std::move(args), recorder, with_app ? &app : nullptr), *states));
        // The pipeline and model commands answer from the pipeline commands'
        // worker.
        auto answer = recorder.wait(60s);
        EXPECT_TRUE(answer.has_value()) << name << " was not answered";
        if (!answer) return {};
        EXPECT_EQ(answer->calls, 1);
        return *answer;
    }
    static void expect_resolved(const Answer& answer, const Json& value) {
        EXPECT_TRUE(answer.resolved) << answer.error;
        EXPECT_EQ(answer.value, value);
    }
    static void expect_rejected(const Answer& answer, const std::string& error) {
        EXPECT_FALSE(answer.resolved) << answer.value.dump();
        EXPECT_EQ(answer.error, error);
    }

    // The downloaded copy of the model lives under the application folder. Resource copies are
    // written separately under the resources root.
    fs::path models_dir() const { return home.app_dir() / "models"; }
    void install_downloaded_model(std::uintmax_t size = kModelBytes) {
        testing::write_sized_file(models_dir() / "ggml-base.en.bin", size);
    }

    testing::TempDataHome home;
    testing::RecordingAppHandle app;
    std::shared_ptr<platform::FakeAudioBackend> audio =
        std::make_shared<platform::FakeAudioBackend>();
    std::shared_ptr<testing::EngineScript> engine = std::make_shared<testing::EngineScript>();
    testing::ThreadKeeper threads;
    AppState app_state;
    std::unique_ptr<PipelineMutex> pipeline;
    std::unique_ptr<ManagedStates> states;
};

// The transcript outlives the stop and can still be read afterwards. A second stop with nothing
// running still answers "Audio pipeline stopped".
TEST_F(PipelineCommands, StartStopAndQueryARun) {
    install_downloaded_model();
    expect_resolved(call("is_pipeline_running"), false);
    expect_resolved(call("get_transcript"), "");

    expect_resolved(call("start_audio_pipeline", {{"vocab", "Acme"}, {"includeMic", false}}),
                    "Audio pipeline started");
    expect_resolved(call("is_pipeline_running"), true);
    expect_rejected(call("start_audio_pipeline", {{"includeMic", true}}),
                    "Pipeline already running");

    // Writes the transcript directly through the pipeline lock, as if the run had recognised a
    // line.
    pipeline->lock()->transcript->lock()->assign("Earlier line.");
    expect_resolved(call("get_transcript"), "Earlier line.");
    expect_resolved(call("stop_audio_pipeline"), "Audio pipeline stopped");
    expect_resolved(call("is_pipeline_running"), false);
    expect_resolved(call("get_transcript"), "Earlier line.");
    expect_resolved(call("stop_audio_pipeline"), "Audio pipeline stopped");
}

// Argument errors reject the call before anything starts, so no event reaches the page. vocab may
// be left out or given as null.
TEST_F(PipelineCommands, StartReadsItsArguments) {
    install_downloaded_model();
    expect_rejected(call("start_audio_pipeline", {{"vocab", "Acme"}}),
                    "invalid args `includeMic` for command `start_audio_pipeline`: command "
                    "start_audio_pipeline missing required key includeMic");
    expect_rejected(call("start_audio_pipeline", {{"vocab", 5}, {"includeMic", false}}),
                    "invalid args `vocab` for command `start_audio_pipeline`: invalid type: "
                    "integer `5`, expected a string");
    EXPECT_TRUE(app.events().empty());
    // includeMic alone: vocab is none.
    expect_resolved(call("start_audio_pipeline", {{"includeMic", false}}),
                    "Audio pipeline started");
    expect_resolved(call("stop_audio_pipeline"), "Audio pipeline stopped");
    expect_resolved(call("start_audio_pipeline", {{"vocab", nullptr}, {"includeMic", false}}),
                    "Audio pipeline started");
}

// The fake backend fails at the default-endpoint step. The start's rejection carries the backend's
// message and code as the capture formats them, and no run is left running.
TEST_F(PipelineCommands, StartErrorsReachThePageUnchanged) {
    install_downloaded_model();
    audio->refuse(platform::FakeStep::DefaultEndpoint,
                  platform::AudioError{platform::kErrorFail, "gone"});
    expect_rejected(call("start_audio_pipeline", {{"includeMic", false}}),
                    "Audio capture failed: Failed to get default output device: gone (0x80004005)");
    expect_resolved(call("is_pipeline_running"), false);
}

// Loading the model happens on the processing thread, so the start still resolves. Once that
// thread has ended, is_pipeline_running reports false.
TEST_F(PipelineCommands, IsPipelineRunningFollowsAFailureOfTheProcessingThread) {
    install_downloaded_model();
    engine->load_error = "Invalid model path";
    expect_resolved(call("start_audio_pipeline", {{"includeMic", false}}),
                    "Audio pipeline started");
    threads.join_all();
    expect_resolved(call("is_pipeline_running"), false);
}

// The lock is held while the exception leaves the scope, which leaves it poisoned for these tests.
// Every pipeline command is refused without emitting events or touching audio.
TEST_F(PipelineCommands, APoisonedPipelineLockRefusesThePipelineCommands) {
    install_downloaded_model();
    try {
        auto state = pipeline->lock();
        throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
    for (const char* name : {"stop_audio_pipeline", "is_pipeline_running", "get_transcript"}) {
        expect_rejected(call(name), "Failed to acquire pipeline lock");
    }
    expect_rejected(call("start_audio_pipeline", {{"vocab", "x"}, {"includeMic", true}}),
                    "Failed to acquire pipeline lock");
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(audio->calls().empty());
    // The model and folder commands take no lock.
    expect_resolved(call("is_model_ready"), true);
    expect_resolved(call("download_stt_model"), "Model ready");
}

// Each case wipes both model locations first. A copy counts as ready only at kModelBytes or more,
// and either location is enough.
TEST_F(PipelineCommands, IsModelReadyLooksForAValidCopy) {
    struct Case {
        const char* name;
        std::optional<std::uintmax_t> resource;
        std::optional<std::uintmax_t> downloaded;
        bool ready;
    };
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, false},
        {"resource copy only", kModelBytes, std::nullopt, true},
        {"downloaded copy only", std::nullopt, kModelBytes, true},
        {"downloaded copy one byte short", std::nullopt, kModelBytes - 1, false},
        {"both too small", kModelBytes - 1, kModelBytes - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home.app_dir());
        fs::remove_all(home.root() / "resources");
        app.resources = home.root() / "resources";
        if (c.resource) {
            testing::write_sized_file(home.root() / "resources" / "models" / "ggml-base.en.bin",
                                      *c.resource);
        }
        if (c.downloaded) install_downloaded_model(*c.downloaded);
        expect_resolved(call("is_model_ready"), c.ready);
        EXPECT_TRUE(app.events().empty());
    }
    // Without the application handle the command cannot look.
    expect_rejected(call("is_model_ready", Json::object(), false),
                    "The application is not available");
}

// Calling download_stt_model directly with a test repository shows that an existing model is
// answered without any HTTP request.
TEST_F(PipelineCommands, DownloadSttModelUsesAPresentModelWithoutARequest) {
    testing::HttpTestServer server;
    install_downloaded_model();
    auto answer = download_stt_model(app, ModelRepository{server.base_url() + "/", 5s});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "Model ready");
    EXPECT_EQ(server.request_count(), 0u);
    expect_resolved(call("download_stt_model"), "Model ready");

    // A resource copy does not remove the downloaded one here.
    app.resources = home.root() / "resources";
    testing::write_sized_file(home.root() / "resources" / "models" / "ggml-base.en.bin",
                              kModelBytes);
    expect_resolved(call("download_stt_model"), "Model ready");
    EXPECT_TRUE(fs::exists(models_dir() / "ggml-base.en.bin"));
    EXPECT_TRUE(app.events().empty());
}

// A 404 leaves neither the partial ".part" file nor a model behind. The answer carries the status
// line.
TEST_F(PipelineCommands, DownloadSttModelPassesTheDownloadErrorOn) {
    testing::HttpTestServer server(
        [](const testing::RecordedRequest&) { return testing::ScriptedResponse::text(404, "x"); });
    auto answer = download_stt_model(app, ModelRepository{server.base_url() + "/models/", 5s});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Model download failed with status: 404 Not Found");
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/models/ggml-base.en.bin");
    EXPECT_FALSE(fs::exists(models_dir() / "ggml-base.en.bin.part"));
    EXPECT_FALSE(fs::exists(models_dir() / "ggml-base.en.bin"));
    EXPECT_TRUE(app.events().empty());
    // The reason is in the log.
    EXPECT_NE(testing::read_file(home.log_dir() / "ostrel.log")
                  .find("] [STT] model download failed: Model download failed with status: 404 "
                        "Not Found\n"),
              std::string::npos);
}

// A model repository that sends the model slowly: its download lasts until
// something calls it off.
testing::ScriptedResponse trickled_model() {
    // Worked numbers: (10,485,760 + 4,096) / 4,096 = 2,561 chunks at 20 ms each, about 51 s. That
    // is long enough for the stop below to arrive mid-download.
    testing::ScriptedResponse answer;
    answer.headers = {{"Content-Type", "application/octet-stream"}};
    answer.body = std::string(kModelBytes + 4096, 'm');
    answer.chunk_bytes = 4096;
    answer.chunk_delay = 20ms;
    return answer;
}

// The download of a start, or of download_stt_model, runs off the event loop,
// and a stop calls it off: the stop answers, the call answers "Model download
// cancelled", no partial file stays, and the reason is in the log.
TEST_F(PipelineCommands, AStopCallsOffAModelDownloadUnderWayOffTheEventLoop) {
    // A start reports loading, downloading, then error. download_stt_model emits no
    // pipeline-status event at all, so its list is empty.
    struct Case {
        const char* command;
        Json args;
        std::vector<std::string> statuses;  // the pipeline-status events, in order
        const char* log_line;
    };
    const Case cases[] = {
        {"start_audio_pipeline",
         {{"includeMic", false}},
         {"loading", "downloading", "error"},
         "] [STT] error: Model download cancelled\n"},
        {"download_stt_model",
         Json::object(),
         {},
         "] [STT] model download failed: Model download "
         "cancelled\n"},
    };
    // The repository base is shared by every test. RestoreBase puts the built-in one back when the
    // test leaves, even after a failed assertion.
    const std::string built_in = model_repository_base();
    struct RestoreBase {
        std::string base;
        ~RestoreBase() { set_model_repository_base(base); }
    } restore{built_in};
    // The ".part" file appearing is the sign that the download is under way, and only then is the
    // stop sent.
    const fs::path part = models_dir() / "ggml-base.en.bin.part";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        testing::HttpTestServer repository(
            [](const testing::RecordedRequest&) { return trickled_model(); });
        set_model_repository_base(repository.base_url() + "/models/");
        testing::RecordingAppHandle page;
        testing::EventLoopCalls calls(*states, &page);

        // loop_free checks that dispatch handed the event loop back within the time given, rather
        // than downloading on it.
        auto& download = calls.dispatch(c.command, c.args);
        EXPECT_TRUE(download.loop_free(20s)) << "the download held the event loop";
        ASSERT_TRUE(testing::wait_until([&] { return fs::exists(part); }, 60s));
        auto& stop = calls.dispatch("stop_audio_pipeline");
        EXPECT_TRUE(stop.loop_free(20s)) << "the stop held the event loop";
        const auto stopped = stop.recorder.wait(30s);
        ASSERT_TRUE(stopped.has_value());
        expect_resolved(*stopped, "Audio pipeline stopped");
        const auto answer = download.recorder.wait(30s);
        ASSERT_TRUE(answer.has_value());
        expect_rejected(*answer, "Model download cancelled");

        EXPECT_FALSE(fs::exists(part));
        EXPECT_FALSE(fs::exists(models_dir() / "ggml-base.en.bin"));
        std::vector<std::string> statuses;
        for (const auto& payload : page.payloads("pipeline-status")) {
            statuses.push_back(payload["status"].get<std::string>());
        }
        EXPECT_EQ(statuses, c.statuses);
        if (!statuses.empty()) {
            EXPECT_EQ(page.payloads("pipeline-status").back()["message"],
                      "Model download cancelled");
        }
        EXPECT_NE(testing::read_file(home.log_dir() / "ostrel.log").find(c.log_line),
                  std::string::npos);
        // After the cancelled download no run is left running, for either command.
        expect_resolved(call("is_pipeline_running"), false);
    }
}

// A stop asked for before a download does not call it off.
TEST_F(PipelineCommands, AStopBeforeADownloadLeavesItAlone) {
    // The stop finds no download to call off. The later download therefore reaches the repository
    // once and fails with the 404, not with a cancellation.
    testing::HttpTestServer repository(
        [](const testing::RecordedRequest&) { return testing::ScriptedResponse::text(404, "x"); });
    const std::string built_in = model_repository_base();
    set_model_repository_base(repository.base_url() + "/models/");
    expect_resolved(call("stop_audio_pipeline"), "Audio pipeline stopped");
    expect_rejected(call("download_stt_model"), "Model download failed with status: 404 Not Found");
    set_model_repository_base(built_in);
    EXPECT_EQ(repository.request_count(), 1u);
}

TEST_F(PipelineCommands, DownloadsPathComesFromTheDownloadFolderElseTheHomeFolder) {
    const fs::path config = home.root() / "config";
    ScopedEnv config_home("XDG_CONFIG_HOME", config.c_str());
    ScopedEnv download_env("XDG_DOWNLOAD_DIR", nullptr);
    ScopedEnv home_env("HOME", "/home/ann");

    // No download folder configured: the home folder's Downloads.
    expect_resolved(call("get_downloads_path", Json::object(), false), "/home/ann/Downloads");

    // A moved download folder, as the user's folder settings name it.
    testing::write_file(config / "user-dirs.dirs",
                        "# written by xdg-user-dirs-update\n"
                        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                        "XDG_DOWNLOAD_DIR=\"/mnt/data/Fetched\"\n");
    expect_resolved(call("get_downloads_path"), "/mnt/data/Fetched");

    // Bytes that are not UTF-8 become the replacement character.
    ScopedEnv odd("XDG_DOWNLOAD_DIR", "/mnt/caf\xE9");
    expect_resolved(call("get_downloads_path"), "/mnt/caf\uFFFD");
    // The folder itself keeps its bytes: downloads go into it, not into a
    // folder named by the replaced text.
    auto folder = downloads_folder();
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(folder->native(), "/mnt/caf\xE9");
}

}  // namespace
}  // namespace ostrel
