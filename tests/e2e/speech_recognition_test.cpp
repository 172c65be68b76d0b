// The web view's speech-recognition service in the real application: a script
// in the page uses webkitSpeechRecognition as a page does, while a private
// PulseAudio daemon provides (or lacks) the default recording device and
// whisper.cpp runs on the synthetic model.

#include <algorithm>
#include <filesystem>

#include "app_fixture.hpp"
#include "support/pulse_daemon.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Notes every event of a new recognition object in window.__speech.log (the
// result list flattened), the on... properties counted apart.
constexpr const char* kRecorder = R"JS(
  const speech = window.__speech = { log: [], handlerCalls: 0 };
  const r = speech.r = new webkitSpeechRecognition();
  const note = e => {
    const entry = { type: e.type };
    if (e.results) {
      entry.resultIndex = e.resultIndex;
      entry.results = [];
      for (let i = 0; i < e.results.length; i++) {
        const result = e.results[i];
        entry.results.push({ isFinal: result.isFinal, length: result.length,
                             transcript: result[0].transcript,
                             confidence: result.item(0).confidence });
      }
    }
    if (e.type === 'error') { entry.error = e.error; entry.message = e.message; }
    speech.log.push(entry);
  };
  for (const type of ['start', 'audiostart', 'speechstart', 'speechend', 'audioend', 'result',
                      'nomatch', 'error', 'end']) {
    r.addEventListener(type, note);
  }
  r.onresult = () => { speech.handlerCalls++; };
)JS";

class SpeechRecognitionApp : public DrivenAppTest {
protected:
    virtual std::vector<std::string> pulse_modules() const = 0;

    void SetUp() override {
        OSTREL_PULSE_REQUIRE_PROGRAMS("pactl", "paplay", "espeak-ng", "sox");
        start_pulse(pulse_modules());
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        DrivenAppTest::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    }

    // The synthetic model as the downloaded copy of the base model.
    void install_model() {
        const fs::path model =
            fs::path(OSTREL_TEST_BINARY_DIR) / "fixtures" / "models" / "synthetic-hello.bin";
        ASSERT_TRUE(fs::exists(model)) << "build the fixture models first: " << model;
        fs::create_directories(app_dir_ / "models");
        fs::copy_file(model, app_dir_ / "models" / "ggml-base.en.bin");
    }

    Json log() {
        auto entries = session_->execute("return window.__speech.log;");
        EXPECT_TRUE(entries.has_value()) << entries.error();
        return entries.value_or(Json::array());
    }
    static std::vector<std::string> types(const Json& entries) {
        std::vector<std::string> out;
        for (const auto& entry : entries) out.push_back(entry["type"]);
        return out;
    }
    static std::vector<Json> finals(const Json& entries) {
        std::vector<Json> out;
        for (const auto& entry : entries) {
            if (entry["type"] == "result" &&
                entry["results"][entry["resultIndex"].get<std::size_t>()]["isFinal"] == true) {
                out.push_back(entry);
            }
        }
        return out;
    }
    // Waits until the log holds an entry of this type; the log.
    Json wait_for_event(const std::string& type, std::chrono::milliseconds timeout) {
        Json entries;
        wait_until(
            [&] {
                entries = log();
                const auto seen = types(entries);
                return std::find(seen.begin(), seen.end(), type) != seen.end();
            },
            timeout, 200ms);
        return entries;
    }

    // The daemon's record streams, as pactl lists them.
    std::string source_outputs() {
        return run_program({"pactl", "list", "source-outputs"},
                           {{"PULSE_SERVER", pulse_->server()}})
            .value_or("<pactl failed>");
    }
};

// A null sink whose monitor feeds a remapped source, made the default source:
// what the sink plays is what the recording device hears.
class SpeechWithMicrophone : public SpeechRecognitionApp {
protected:
    std::vector<std::string> pulse_modules() const override {
        return {"module-null-sink sink_name=ostrel_speech_sink",
                "module-remap-source master=ostrel_speech_sink.monitor source_name=ostrel_mic"};
    }
    void SetUp() override {
        SpeechRecognitionApp::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        ASSERT_EQ(pulse_->run({"pactl", "set-default-sink", "ostrel_speech_sink"}), 0);
        ASSERT_EQ(pulse_->run({"pactl", "set-default-source", "ostrel_mic"}), 0);
    }
};

// No sink and no source at all.
class SpeechWithoutDevices : public SpeechRecognitionApp {
protected:
    std::vector<std::string> pulse_modules() const override { return {}; }
};

TEST_F(SpeechWithMicrophone, SpokenSentencesBecomeOneFinalResultEach) {
    ASSERT_NO_FATAL_FAILURE(install_model());
    const char* sentences[] = {"What is the difference between a process and a thread?",
                               "How would you design a rate limiter?"};
    std::vector<fs::path> clips;
    for (std::size_t i = 0; i < std::size(sentences); ++i) {
        const auto spoken = pulse_->folder() / ("sentence" + std::to_string(i) + ".wav");
        const auto padded = pulse_->folder() / ("padded" + std::to_string(i) + ".wav");
        ASSERT_EQ(test::run_program({"espeak-ng", "-w", spoken.string(), sentences[i]}), 0);
        ASSERT_EQ(test::run_program({"sox", spoken.string(), padded.string(), "pad", "0.3", "1.5"}),
                  0);
        clips.push_back(padded);
    }

    // As the page does: a microphone stream first, then the recogniser.
    auto started = session_->execute_async(std::string(R"JS(
        const done = arguments[arguments.length - 1];
        navigator.mediaDevices.getUserMedia({ audio: true }).then(stream => {
    )JS") + kRecorder + R"JS(
          speech.stream = stream;
          r.continuous = true;
          r.interimResults = true;
          r.lang = 'en-US';
          r.addEventListener('start', () => done('started'));
          r.addEventListener('error', e => done('error ' + e.error + ': ' + e.message));
          r.start();
        }, e => done('getUserMedia failed: ' + e));
    )JS");
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_EQ(*started, "started");
    // The recogniser records the default source beside the page's own stream.
    EXPECT_NE(source_outputs().find("Ostrel microphone"), std::string::npos) << source_outputs();

    for (const auto& clip : clips) ASSERT_EQ(pulse_->run({"paplay", clip.string()}), 0);
    Json entries;
    ASSERT_TRUE(wait_until(
        [&] {
            entries = log();
            return finals(entries).size() >= 2;
        },
        120s, 250ms))
        << entries.dump();

    // Whatever the recogniser still has comes before its end event.
    ASSERT_TRUE(session_->execute("window.__speech.r.stop(); return true;").has_value());
    entries = wait_for_event("end", 30s);
    const auto seen = types(entries);
    ASSERT_GE(seen.size(), 2u) << entries.dump();
    EXPECT_EQ(seen[0], "start");
    EXPECT_EQ(seen[1], "audiostart");
    EXPECT_EQ(seen.back(), "end");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "end"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "error"), 0) << entries.dump();

    // One final result per sentence, with the model's text, at index 0 and 1
    // of a list that grows.
    const auto final_entries = finals(entries);
    ASSERT_EQ(final_entries.size(), 2u) << entries.dump();
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(final_entries[i]["resultIndex"], i);
        ASSERT_EQ(final_entries[i]["results"].size(), i + 1);
        const Json& result = final_entries[i]["results"][i];
        EXPECT_EQ(result["transcript"], "Hello world.");
        EXPECT_EQ(result["length"], 1);
        EXPECT_EQ(result["confidence"], 1);
    }
    EXPECT_EQ(final_entries[1]["results"][0]["transcript"], "Hello world.");

    // Interim results are not promised (a busy machine may finish a sentence
    // before it has a partial one), but any there are for a sentence come
    // before its final result, and once final a result stays final.
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("sentence " + std::to_string(i));
        bool final_seen = false;
        for (const auto& entry : entries) {
            if (entry["type"] != "result" || entry["results"].size() <= i) continue;
            const bool is_final = entry["results"][i]["isFinal"] == true;
            EXPECT_FALSE(final_seen && !is_final) << entries.dump();
            final_seen = final_seen || is_final;
        }
    }
    auto calls = session_->execute("return window.__speech.handlerCalls;");
    ASSERT_TRUE(calls.has_value());
    EXPECT_EQ(*calls, std::count(seen.begin(), seen.end(), "result"));

    // The recogniser's capture has ended; the page's own stream may stay.
    EXPECT_EQ(source_outputs().find("Ostrel microphone"), std::string::npos) << source_outputs();
    EXPECT_TRUE(wait_for_log("[Speech] session 1: ended", 10s));
}

TEST_F(SpeechWithMicrophone, AReloadedPageTakesItsSessionWithIt) {
    ASSERT_NO_FATAL_FAILURE(install_model());
    auto started = session_->execute_async(std::string(R"JS(
        const done = arguments[arguments.length - 1];
    )JS") + kRecorder + R"JS(
        r.continuous = true;
        r.addEventListener('start', () => done('started'));
        r.addEventListener('error', e => done('error ' + e.error));
        r.start();
    )JS");
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_EQ(*started, "started");
    EXPECT_NE(source_outputs().find("Ostrel microphone"), std::string::npos);

    ASSERT_TRUE(session_->execute("location.reload(); return true;").has_value());
    EXPECT_TRUE(
        wait_until([&] { return source_outputs().find("Ostrel microphone") == std::string::npos; },
                   30s, 200ms))
        << source_outputs();
    EXPECT_TRUE(wait_for_log("[Speech] session 1: ended by the page", 30s));
    // The new page has the service afresh.
    ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    auto fresh = session_->execute("return typeof webkitSpeechRecognition;");
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    EXPECT_EQ(*fresh, "function");
}

TEST_F(SpeechWithoutDevices, NoRecordingDeviceGivesAudioCaptureThenEnd) {
    auto outcome = session_->execute_async(std::string(R"JS(
        const done = arguments[arguments.length - 1];
    )JS") + kRecorder + R"JS(
        let second = null;
        r.start();
        try { r.start(); } catch (e) { second = e.name; }
        // Like the page, start again from the end handler.
        let ends = 0;
        r.onend = () => {
          if (++ends === 1) { r.start(); return; }
          done({ second: second, log: speech.log });
        };
    )JS");
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ((*outcome)["second"], "InvalidStateError");
    const Json& entries = (*outcome)["log"];
    EXPECT_EQ(types(entries), (std::vector<std::string>{"error", "end", "error", "end"}));
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(entries[i]["error"], "audio-capture");
        EXPECT_EQ(entries[i]["message"],
                  "No microphone found. Connect one and set it as the default communications "
                  "device in Windows Sound settings.");
    }
}

TEST_F(SpeechWithoutDevices, FrenchGivesLanguageNotSupported) {
    auto outcome = session_->execute_async(std::string(R"JS(
        const done = arguments[arguments.length - 1];
    )JS") + kRecorder + R"JS(
        r.lang = 'fr-FR';
        r.onend = () => done(speech.log);
        r.start();
    )JS");
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(types(*outcome), (std::vector<std::string>{"error", "end"}));
    EXPECT_EQ((*outcome)[0]["error"], "language-not-supported");
    EXPECT_EQ((*outcome)[0]["message"], "Speech recognition supports English only, not \"fr-FR\".");
}

TEST_F(SpeechWithoutDevices, OnlyTheApplicationsOwnPageHasTheService) {
    // Only with the navigation policy off (a test driver's option) does
    // another page get into the view.
    ASSERT_NO_FATAL_FAILURE(close_app());
    app_args_ = {"--allow-other-pages"};
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
    auto own = session_->execute(
        "return [typeof SpeechRecognition, webkitSpeechRecognition === SpeechRecognition,"
        " new SpeechRecognition() instanceof EventTarget];");
    ASSERT_TRUE(own.has_value()) << own.error();
    EXPECT_EQ(*own, Json::array({"function", true, true}));

    auto navigated = webdriver_request(
        "POST", "http://127.0.0.1:" + std::to_string(port_) + "/session/" + session_->id() + "/url",
        Json{{"url", "about:blank"}});
    ASSERT_TRUE(navigated.has_value()) << navigated.error();
    auto other =
        session_->execute("return [typeof SpeechRecognition, typeof webkitSpeechRecognition];");
    ASSERT_TRUE(other.has_value()) << other.error();
    EXPECT_EQ(*other, Json::array({"undefined", "undefined"}));
    EXPECT_EQ(session_->invoke("plugin:speech-recognition|start",
                               {{"session", 1}, {"continuous", true}, {"interimResults", true}}),
              error("Commands are accepted only from the application's own page"));
}

}  // namespace
}  // namespace ostrel::testing
