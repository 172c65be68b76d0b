// The speech-recognition service with the scripted audio endpoint as the
// default recording device, a scripted recogniser and a clock whose passes the
// test releases one at a time.

#include "speech_service/speech_recognition_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/fake_audio_backend.hpp"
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

// One frame is 320 samples; at the 16,000 samples per second used by silence() that is 20 ms, so
// 50 frames make a second.
constexpr std::size_t kFrame = 320;

// Speech that stays speech: four loud frames and a silent one, repeated.
std::vector<float> speech(double seconds) {
    // speech(2.0) is 100 frames, or 32,000 samples, and every fifth frame (i % 5 == 4) is silent.
    const auto frames = static_cast<std::size_t>(seconds * 50);
    std::vector<float> samples;
    for (std::size_t i = 0; i < frames; ++i)
        samples.insert(samples.end(), kFrame, i % 5 == 4 ? 0.0f : 0.1f);
    return samples;
}

std::vector<float> silence(double seconds) {
    // silence(1.0) is 16,000 zero samples.
    return std::vector<float>(static_cast<std::size_t>(seconds * 16'000), 0.0f);
}

// The test, the session's thread and the sink share one lock: the clock's
// passes wait for the test, and the test waits for passes and events.
class Stage : public PipelineClock {
public:
    time_point now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Each call is one pass, numbered by entered_. It blocks until the test has released that many
    // passes or has opened the stage, then moves the clock forward by the requested duration
    // instead of really sleeping; the third call waits until released_ reaches 3.
    void sleep_for(std::chrono::nanoseconds duration) override {
        std::unique_lock lock(mutex_);
        const int pass = ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ >= pass || open_; });
        now_ += duration;
    }

    // Records an event, with the number of loaded engines at that moment.
    void record(const Json& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        engines_at_event_.push_back(live_engines_);
        changed_.notify_all();
    }
    void engine_loaded() {
        std::lock_guard lock(mutex_);
        ++live_engines_;
        most_engines_ = std::max(most_engines_, live_engines_);
    }
    void engine_released() {
        std::lock_guard lock(mutex_);
        --live_engines_;
    }

    // Waits until the session's loop waits for its next pass.
    bool wait_for_pass() {
        std::unique_lock lock(mutex_);
        // True once a pass has entered that has not been released yet; false after 20 s without
        // one.
        return changed_.wait_for(lock, 20s, [&] { return entered_ > released_; });
    }
    // Lets one pass run and waits until the loop waits again or the session
    // has ended.
    void pass() {
        std::unique_lock lock(mutex_);
        // Releases one pass, then waits for the loop to enter the next one, or for the session to
        // end, so the pass's work is done before the test looks.
        ++released_;
        changed_.notify_all();
        ASSERT_TRUE(changed_.wait_for(lock, 20s, [&] { return entered_ > released_ || has_end(); }))
            << "the pass did not finish";
    }
    // Every further pass runs at once.
    void open() {
        std::lock_guard lock(mutex_);
        // Lets every waiting and later sleep_for return at once; the fixture opens the stage
        // before shutdown so the session's thread is not left waiting.
        open_ = true;
        changed_.notify_all();
    }
    bool wait_for_events(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return events_.size() >= count; });
    }
    bool wait_for_end() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return has_end(); });
    }

    std::vector<Json> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> types() {
        std::vector<std::string> out;
        // events() copies the list under the lock, so the types are read from a snapshot.
        for (const auto& event : events()) out.push_back(event["type"]);
        return out;
    }
    // Engines loaded when the end event was made, and the most at any time.
    int engines_at_end() {
        std::lock_guard lock(mutex_);
        // The count stored with the first end event; -1 means no end event was recorded.
        for (std::size_t i = 0; i < events_.size(); ++i) {
            if (events_[i]["type"] == "end") return engines_at_event_[i];
        }
        return -1;
    }
    int most_engines() {
        std::lock_guard lock(mutex_);
        return most_engines_;
    }

private:
    bool has_end() const {
        // Called only from inside the waits and pass, with mutex_ held.
        return std::any_of(events_.begin(), events_.end(),
                           [](const Json& event) { return event["type"] == "end"; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    time_point now_{std::chrono::hours(1000)};
    // entered_ counts calls of sleep_for and released_ counts passes the test has let run; a pass
    // is waiting while entered_ exceeds released_.
    int entered_ = 0;
    int released_ = 0;
    bool open_ = false;
    std::vector<Json> events_;
    std::vector<int> engines_at_event_;
    int live_engines_ = 0;
    int most_engines_ = 0;
};

// A scripted engine whose loading and release the stage notes.
class CountedEngine : public SpeechRecognizer {
public:
    // Construction and destruction adjust the stage's count of live engines, which gives the
    // engines-at-end and most-at-once checks.
    CountedEngine(std::unique_ptr<SpeechRecognizer> inner, Stage& stage)
        : inner_(std::move(inner)), stage_(stage) {
        stage_.engine_loaded();
    }
    ~CountedEngine() override { stage_.engine_released(); }
    Result<std::string> transcribe(std::span<const float> samples, std::string_view prompt,
                                   bool final) override {
        // Counts only non-final calls, which are the partial runs behind interim results; the
        // counter is static, so it covers every engine and the fixture resets it.
        if (!final) ++partial_calls;
        return inner_->transcribe(samples, prompt, final);
    }
    int n_threads() const override { return inner_->n_threads(); }
    inline static std::atomic<int> partial_calls{0};

private:
    std::unique_ptr<SpeechRecognizer> inner_;
    Stage& stage_;
};

// Builds the same entry shape as the other test file, as objects this time: a final has confidence
// 1.0, an interim 0.0.
Json result(const std::string& transcript, bool is_final) {
    Json alternative = Json::object();
    alternative["transcript"] = transcript;
    alternative["confidence"] = is_final ? 1.0 : 0.0;
    Json entry = Json::object();
    entry["isFinal"] = is_final;
    entry["alternatives"] = Json::array({alternative});
    return entry;
}

class SpeechService : public ::testing::Test {
public:
    SpeechService() {
        CountedEngine::partial_calls = 0;
        // A model file of 10,485,760 bytes is written in place; only the download case removes it
        // and expects a download to be tried.
        testing::write_sized_file(home.app_dir() / "models" / "ggml-base.en.bin", 10'485'760);
    }
    ~SpeechService() override {
        // Lets any remaining passes run so shutdown can finish the session's thread.
        stage->open();
        if (service) {
            EXPECT_TRUE(service->shutdown(60s));
        }
    }

    SpeechRecognitionService& make_service(ModelRepository repository = {}) {
        PipelineServices services;
        services.audio = audio;
        services.clock = stage;
        services.model_repository = std::move(repository);
        // Each loaded scripted engine is wrapped in CountedEngine; it reads *stage when called, so
        // it counts on whichever stage the fixture holds at that time.
        services.load_recognizer =
            [this, inner = testing::scripted_loader(engine)](
                const fs::path& path) -> Result<std::unique_ptr<SpeechRecognizer>> {
            auto loaded = inner(path);
            // A load failure passes through unwrapped, so no engine is counted for it.
            if (!loaded) return loaded;
            return std::make_unique<CountedEngine>(std::move(*loaded), *stage);
        };
        // Every event the service sends goes to the stage, which records it with the engine count.
        service = std::make_unique<SpeechRecognitionService>(
            app, [this](const Json& event) { stage->record(event); }, std::move(services));
        return *service;
    }

    // Starts a session and waits until its device is open and its loop waits.
    void start(RecognitionRequest request) {
        // Uses a default service unless the test has already made its own.
        if (!service) make_service();
        ASSERT_TRUE(service->start(request).has_value());
        // When the loop waits for its first pass, start and audiostart have already been sent, as
        // the first test checks.
        ASSERT_TRUE(stage->wait_for_pass());
    }

    // Hands the samples to the device and waits until the capture has taken
    // them (a one-sample packet after them shows that the ones before it are
    // in the buffer).
    void feed(const std::vector<float>& samples) {
        // Queues packets of at most kFrame samples; the last one may be shorter.
        for (std::size_t at = 0; at < samples.size(); at += kFrame) {
            const std::size_t n = std::min(kFrame, samples.size() - at);
            audio->queue_packet(
                platform::float_packet(std::span<const float>(samples).subspan(at, n), 1));
        }
        const float marker = 0.0f;
        audio->queue_packet(platform::float_packet(std::span<const float>(&marker, 1), 1));
        // The assertion fails if the capture has not taken the packets within 20 s.
        ASSERT_TRUE(audio->wait_until_consumed(20s));
    }

    // Plays the samples at the pace of the passes: 100 ms per pass.
    void play(const std::vector<float>& samples) {
        // 1,600 samples are 100 ms at 16,000 per second; play(speech(2.0)) feeds 32,000 samples in
        // 20 chunks with one pass after each.
        constexpr std::size_t kPass = 1'600;
        for (std::size_t at = 0; at < samples.size(); at += kPass) {
            // The last chunk stops at the end of the samples.
            const auto end =
                samples.begin() + static_cast<long>(std::min(samples.size(), at + kPass));
            ASSERT_NO_FATAL_FAILURE(
                feed(std::vector<float>(samples.begin() + static_cast<long>(at), end)));
            ASSERT_NO_FATAL_FAILURE(stage->pass());
        }
    }

    static RecognitionRequest request(std::uint64_t session, bool continuous, bool interim,
                                      std::string lang = "en-US") {
        RecognitionRequest r;
        r.session = session;
        r.lang = std::move(lang);
        r.continuous = continuous;
        r.interim_results = interim;
        return r;
    }

    testing::TempDataHome home;
    testing::RecordingAppHandle app;
    std::shared_ptr<FakeAudioBackend> audio = std::make_shared<FakeAudioBackend>();
    std::shared_ptr<testing::EngineScript> engine = std::make_shared<testing::EngineScript>();
    std::shared_ptr<Stage> stage = std::make_shared<Stage>();
    std::unique_ptr<SpeechRecognitionService> service;
};

TEST_F(SpeechService, InterimThenFinalForOneUtterance) {
    // The scripted engine answers partial calls from partials and final calls from finals, in
    // order.
    engine->partials = {"hello"};
    engine->finals = {"Hello world."};
    ASSERT_NO_FATAL_FAILURE(start(request(1, true, true)));
    EXPECT_EQ(stage->types(), (std::vector<std::string>{"start", "audiostart"}));

    ASSERT_NO_FATAL_FAILURE(play(speech(2.0)));
    ASSERT_NO_FATAL_FAILURE(play(silence(1.0)));
    // stop then one more pass lets the loop deliver what is pending and end the session.
    service->stop(1);
    ASSERT_NO_FATAL_FAILURE(stage->pass());
    ASSERT_TRUE(stage->wait_for_end());

    EXPECT_EQ(stage->types(),
              (std::vector<std::string>{"start", "audiostart", "speechstart", "result", "result",
                                        "speechend", "audioend", "end"}));
    const auto events = stage->events();
    // The interim and the final that replaces it share index 0.
    EXPECT_EQ(events[3]["resultIndex"], 0);
    EXPECT_EQ(events[3]["results"], Json::array({result("hello", false)}));
    EXPECT_EQ(events[4]["resultIndex"], 0);
    EXPECT_EQ(events[4]["results"], Json::array({result("Hello world.", true)}));
    // Interim results come from the engine's partial mode, once the
    // utterance is a second long and at most once a second.
    EXPECT_GE(CountedEngine::partial_calls.load(), 1);
    // One final transcription ran, and its prompt was empty.
    EXPECT_EQ(engine->final_prompts, (std::vector<std::string>{""}));
    // The model had been released when end was recorded.
    EXPECT_EQ(stage->engines_at_end(), 0);
}

TEST_F(SpeechService, TwoUtterancesGiveTwoFinalsAtIndexesZeroAndOne) {
    engine->partials = {"never asked"};
    engine->finals = {"First one.", "Second one."};
    ASSERT_NO_FATAL_FAILURE(start(request(2, true, false)));
    // 1.2 s of speech followed by 1 s of silence gives one final for each utterance.
    ASSERT_NO_FATAL_FAILURE(play(speech(1.2)));
    ASSERT_NO_FATAL_FAILURE(play(silence(1.0)));
    ASSERT_NO_FATAL_FAILURE(play(speech(1.2)));
    ASSERT_NO_FATAL_FAILURE(play(silence(1.0)));

    auto events = stage->events();
    ASSERT_EQ(stage->types(),
              (std::vector<std::string>{"start", "audiostart", "speechstart", "result", "result"}));
    EXPECT_EQ(events[3]["resultIndex"], 0);
    EXPECT_EQ(events[3]["results"], Json::array({result("First one.", true)}));
    EXPECT_EQ(events[4]["resultIndex"], 1);
    EXPECT_EQ(events[4]["results"], Json::array({result("Second one.", true)}));
    // Without interim results no partial recognition runs.
    EXPECT_EQ(CountedEngine::partial_calls.load(), 0);

    service->stop(2);
    ASSERT_NO_FATAL_FAILURE(stage->pass());
    ASSERT_TRUE(stage->wait_for_end());
    EXPECT_EQ(stage->types().back(), "end");
    // Stopping adds speechend, audioend and end to the five events.
    EXPECT_EQ(stage->events().size(), 8u);
}

TEST_F(SpeechService, NotContinuousEndsAfterTheFirstFinal) {
    engine->finals = {"Only this.", "Not this."};
    ASSERT_NO_FATAL_FAILURE(start(request(3, false, false)));
    // feed does not release a pass, so all the audio is buffered and the single pass below handles
    // it.
    ASSERT_NO_FATAL_FAILURE(feed(speech(1.2)));
    ASSERT_NO_FATAL_FAILURE(feed(silence(1.0)));
    ASSERT_NO_FATAL_FAILURE(feed(speech(1.2)));
    ASSERT_NO_FATAL_FAILURE(feed(silence(1.0)));
    ASSERT_NO_FATAL_FAILURE(stage->pass());
    ASSERT_TRUE(stage->wait_for_end());

    EXPECT_EQ(stage->types(), (std::vector<std::string>{"start", "audiostart", "speechstart",
                                                        "result", "speechend", "audioend", "end"}));
    EXPECT_EQ(stage->events()[3]["results"], Json::array({result("Only this.", true)}));
    // The second utterance was never recognised; device and model were
    // released before end.
    EXPECT_EQ(engine->finals, std::deque<std::string>{"Not this."});
    // The device was stopped exactly once.
    EXPECT_EQ(audio->call_count(FakeStep::Stop), 1);
    EXPECT_EQ(stage->engines_at_end(), 0);
}

TEST_F(SpeechService, StopDeliversThePendingFinalBeforeEnd) {
    engine->finals = {"Cut short."};
    ASSERT_NO_FATAL_FAILURE(start(request(4, true, true)));
    // 0.6 s is played pass by pass, and the last 0.4 s is only fed, so it is still buffered when
    // stop comes.
    ASSERT_NO_FATAL_FAILURE(play(speech(0.6)));
    // The utterance is still going on when the page stops.
    ASSERT_NO_FATAL_FAILURE(feed(speech(0.4)));
    service->stop(4);
    ASSERT_NO_FATAL_FAILURE(stage->pass());
    ASSERT_TRUE(stage->wait_for_end());

    // After a stop the final arrives after audioend, just before end.
    EXPECT_EQ(stage->types(), (std::vector<std::string>{"start", "audiostart", "speechstart",
                                                        "speechend", "audioend", "result", "end"}));
    EXPECT_EQ(stage->events()[5]["results"], Json::array({result("Cut short.", true)}));
    // It holds the whole second of speech that was heard.
    ASSERT_EQ(engine->final_samples.size(), 1u);
    // 0.6 s plus 0.4 s is 16,000 samples, and the final transcription got at least 15,000 of them.
    EXPECT_GE(engine->final_samples[0], 15'000u);
}

TEST_F(SpeechService, AbortDeliversNoResult) {
    engine->partials = {"half a"};
    engine->finals = {"Half a sentence."};
    ASSERT_NO_FATAL_FAILURE(start(request(5, true, true)));
    ASSERT_NO_FATAL_FAILURE(play(speech(0.6)));
    ASSERT_NO_FATAL_FAILURE(feed(speech(1.0)));
    // Runs without a pass being released, so the events checked next were sent during this call.
    service->abort(5);
    // The error and end come at once, before the session's thread moves on.
    EXPECT_EQ(stage->types(), (std::vector<std::string>{"start", "audiostart", "speechstart",
                                                        "speechend", "audioend", "error", "end"}));
    EXPECT_EQ(stage->events()[5]["error"], "aborted");
    // Opening the stage lets the thread finish; shutdown must add no event and no final
    // transcription.
    stage->open();
    EXPECT_TRUE(service->shutdown(60s));
    EXPECT_EQ(stage->events().size(), 7u);
    EXPECT_TRUE(engine->final_samples.empty());
    EXPECT_EQ(audio->call_count(FakeStep::Stop), 1);
}

TEST_F(SpeechService, StartingTwiceAndOneRecogniserAtATime) {
    engine->finals = {"From the second."};
    ASSERT_NO_FATAL_FAILURE(start(request(6, true, false)));
    // A second start for the same session is refused with this exact message.
    EXPECT_EQ(service->start(request(6, true, false)),
              Status(std::unexpected("Speech recognition session 6 has already started")));

    // Another session takes over: the first one is aborted and its device
    // and model are released before the second opens its own.
    ASSERT_TRUE(service->start(request(7, true, false)).has_value());
    stage->open();
    // The opened stage lets the passes run until session 7's start and audiostart follow session
    // 6's five events.
    ASSERT_TRUE(stage->wait_for_events(7));
    const auto events = stage->events();
    std::vector<std::string> sequence;
    for (const auto& event : events) {
        // Each event becomes "session type", so both sessions' order is checked in one list.
        sequence.push_back(std::to_string(event["session"].get<int>()) + " " +
                           event["type"].get<std::string>());
    }
    EXPECT_EQ(sequence, (std::vector<std::string>{"6 start", "6 audiostart", "6 audioend",
                                                  "6 error", "6 end", "7 start", "7 audiostart"}));
    // Never more than one engine was loaded at once.
    EXPECT_EQ(stage->most_engines(), 1);
    // Requests for the ended session change nothing.
    service->stop(6);
    // stop and abort for the ended session 6 add no events.
    service->abort(6);
    EXPECT_EQ(stage->events().size(), 7u);
}

TEST_F(SpeechService, CancelEndsTheSessionSilently) {
    ASSERT_NO_FATAL_FAILURE(start(request(8, true, true)));
    // cancel ends the session without events, but the device is still stopped once and one engine
    // had been loaded.
    service->cancel();
    stage->open();
    EXPECT_TRUE(service->shutdown(60s));
    EXPECT_EQ(stage->types(), (std::vector<std::string>{"start", "audiostart"}));
    EXPECT_EQ(audio->call_count(FakeStep::Stop), 1);
    EXPECT_EQ(stage->most_engines(), 1);
}

TEST_F(SpeechService, EveryErrorIsFollowedByExactlyOneEnd) {
    // One error is built with its own text and two from codes; the device-lost message embeds
    // lost.text().
    const AudioError not_found{platform::kErrorNotFound, "There is no input device"};
    const AudioError denied = AudioError::from_code(platform::kErrorAccessDenied);
    const AudioError lost = AudioError::from_code(platform::kErrorDeviceInvalidated);
    const struct Case {
        const char* name;
        std::function<void(SpeechService&)> arrange;
        std::string lang;
        std::vector<std::string> expected;
        std::string code;
        std::string message;
    } cases[] = {
        {"French",
         [](SpeechService&) {},
         "fr-FR",
         {"error", "end"},
         "language-not-supported",
         "Speech recognition supports English only, not \"fr-FR\"."},
        {"no device",
         [&](SpeechService& t) { t.audio->refuse(FakeStep::DefaultEndpoint, not_found); },
         "en-US",
         {"error", "end"},
         "audio-capture",
         "No microphone found. Connect one and set it as the default communications device in "
         "Windows Sound settings."},
        {"access refused",
         [&](SpeechService& t) { t.audio->refuse(FakeStep::DefaultEndpoint, denied); },
         "",
         {"error", "end"},
         "not-allowed",
         "Microphone access is blocked. In Windows Settings > Privacy > Microphone, turn on "
         "\"Let desktop apps access your microphone\"."},
        {"device lost",
         [&](SpeechService& t) { t.audio->queue_failure(FakeStep::NextPacketSize, lost); },
         "en",
         {"start", "audiostart", "audioend", "error", "end"},
         "audio-capture",
         "Audio device lost: " + lost.text()},
        {"model cannot be downloaded",
         [](SpeechService& t) {
             // With the model removed, the service has to download it from base_url, and this case
             // expects that download to fail within io_timeout.
             fs::remove(t.home.app_dir() / "models" / "ggml-base.en.bin");
             ModelRepository nowhere;
             nowhere.base_url = "http://127.0.0.1:1/";
             nowhere.io_timeout = 5s;
             // This case makes its own service so it gets the repository, and the loop below then
             // skips make_service.
             t.make_service(nowhere);
         },
         "en-GB",
         {"error", "end"},
         "service-not-allowed",
         ""},
        {"model cannot be loaded",
         [](SpeechService& t) { t.engine->load_error = "Failed to load Whisper model: bad"; },
         "en-US",
         {"error", "end"},
         "service-not-allowed",
         "The speech model could not be loaded: Failed to load Whisper model: bad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service and device for each case.
        stage->open();
        if (service) {
            ASSERT_TRUE(service->shutdown(60s));
        }
        service.reset();
        // Fresh fake device, script and stage for each case; the service is made after these, so
        // it uses them.
        audio = std::make_shared<FakeAudioBackend>();
        engine = std::make_shared<testing::EngineScript>();
        stage = std::make_shared<Stage>();
        // Rewritten because the download case removes the model file.
        testing::write_sized_file(home.app_dir() / "models" / "ggml-base.en.bin", 10'485'760);
        c.arrange(*this);
        if (!service) make_service();
        ASSERT_TRUE(service->start(request(9, true, true, c.lang)).has_value());
        // Every pass runs at once, so the session goes on until it ends.
        stage->open();
        ASSERT_TRUE(stage->wait_for_end());
        ASSERT_TRUE(service->shutdown(60s));
        EXPECT_EQ(stage->types(), c.expected);
        const auto events = stage->events();
        // The error is the second to last event, right before end.
        const Json& error = events[events.size() - 2];
        EXPECT_EQ(error["error"], c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(error["message"], c.message);
        }
        EXPECT_EQ(stage->engines_at_end(), 0);
        // The download failure message is not fixed, so only its prefix is checked.
        if (c.code == "service-not-allowed" && c.message.empty()) {
            EXPECT_TRUE(error["message"].get<std::string>().starts_with(
                "The speech model could not be downloaded: Failed to download model: "))
                << error.dump();
        }
    }
}

TEST(CaptureErrorKind, RefusedAccessIsNotAllowed) {
    const struct {
        std::string text;
        RecognitionError kind;
    } cases[] = {
        {"Microphone access is blocked. In Windows Settings > Privacy > Microphone, turn on \"Let "
         "desktop apps access your microphone\".",
         RecognitionError::NotAllowed},
        {"Failed to create device enumerator: Access denied (0x80070005)",
         RecognitionError::NotAllowed},
        {"COM init failed: 0x80070005", RecognitionError::NotAllowed},
        {"No microphone found. Connect one and set it as the default communications device in "
         "Windows Sound settings.",
         RecognitionError::AudioCapture},
        {"Failed to create device enumerator: Connection refused (0x88890010)",
         RecognitionError::AudioCapture},
        {"Timeout waiting for audio capture to start", RecognitionError::AudioCapture},
    };
    // Per the cases, the blocked-access text and texts carrying the code from "Access denied
    // (0x80070005)" map to NotAllowed; the other texts map to AudioCapture.
    for (const auto& c : cases) EXPECT_EQ(capture_error_kind(c.text), c.kind) << c.text;
}

}  // namespace
}  // namespace ostrel
