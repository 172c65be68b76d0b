/*
 * The fixture runs the application against its own PulseAudio daemon. SetUp makes the "calls" sink
 * and the "mic" source the defaults, launches the app, optionally installs the model, and waits
 * for the bridge. Tests then call open_main_screen and start_session in that order, and play clips
 * from make_clip into the sink. They read the outcome through watched() (after watch_page), the
 * STT stats log, and recording_streams(). Call watch_page before the clips it should record.
 */
#include "live_session.hpp"

#include <sstream>
#include <thread>

#include "shell/test_environment.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// open_main_screen types these credentials and treats kDisplayName appearing on the page as a
// successful sign-in.
constexpr const char* kEmail = "dana@example.com";
constexpr const char* kPassword = "ostrel-pass-1";
constexpr const char* kDisplayName = "Dana Reyes";

}  // namespace

// Truncates to whole milliseconds since the epoch, the same scale as the Date.now() stamps that
// watch_page records, so the two can be compared directly.
long long epoch_ms(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

void LiveSessionTest::SetUp() {
    OSTREL_PULSE_REQUIRE_PROGRAMS("pulseaudio", "pactl", "paplay", "espeak-ng", "sox", "soxi");
    start_pulse(call_and_microphone_modules());
    // start_pulse may skip or fail, and running pactl then would only add noise, so SetUp returns
    // early.
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
    // Both defaults are set before DrivenAppTest::SetUp launches the app, so the pipeline's
    // capture and the page's recogniser pick up these devices.
    ASSERT_EQ(pulse_->run({"pactl", "set-default-sink", "calls"}), 0);
    ASSERT_EQ(pulse_->run({"pactl", "set-default-source", "mic"}), 0);
    DrivenAppTest::SetUp();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
    // A test that must start without the model clears model_at_start_ before SetUp runs.
    if (model_at_start_) {
        ASSERT_NO_FATAL_FAILURE(install_model());
    }
    ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
}

void LiveSessionTest::install_model() {
    const fs::path model =
        fs::path(OSTREL_TEST_BINARY_DIR) / "fixtures" / "models" / "synthetic-question.bin";
    ASSERT_TRUE(fs::exists(model)) << "build the fixture models first: " << model;
    fs::create_directories(app_dir_ / "models");
    // The file is copied under the name the pipeline loads, and overwrite_existing lets a later
    // call replace an earlier copy.
    fs::copy_file(model, app_dir_ / "models" / "ggml-base.en.bin",
                  fs::copy_options::overwrite_existing);
}

void LiveSessionTest::open_main_screen(const std::string& audio_mode) {
    // The mode is stored before sign-in. An empty string is falsy in JavaScript, so "" removes the
    // key instead of storing it.
    ASSERT_OK(session_->execute(
        "if (arguments[0]) localStorage.setItem('ostrel_audio_mode', arguments[0]);"
        "else localStorage.removeItem('ostrel_audio_mode');"
        "return true;",
        Json::array({audio_mode})));
    ASSERT_NO_FATAL_FAILURE(open_sign_in_screen());
    // The email field is any input whose placeholder is not the password one.
    ASSERT_OK(session_->type("//input[@placeholder!='Enter your password']", kEmail));
    ASSERT_OK(session_->type("//input[@placeholder='Enter your password']", kPassword));
    ASSERT_OK(session_->click(button_xpath("Sign In")));
    // Polls every 100 ms for up to 30 s until both the display name and the Start Session button
    // are shown.
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string text = page_text();
            return text.find(kDisplayName) != std::string::npos &&
                   text.find("Start Session") != std::string::npos;
        },
        30s, 100ms))
        << page_text();
}

void LiveSessionTest::start_session(const std::string& listening_label) {
    ASSERT_OK(session_->click("//button[contains(., 'Start Session')]"));
    // The warning about a missing session context must appear before the Start Anyway button
    // exists to click.
    ASSERT_TRUE(wait_for_text("No session context set", 10s)) << page_text();
    ASSERT_OK(session_->click(button_xpath("Start Anyway")));
    ASSERT_TRUE(wait_for_text(listening_label, 90s)) << page_text();
}

bool LiveSessionTest::has_speech_recognition() {
    auto defined = session_->execute(
        "return typeof webkitSpeechRecognition !== 'undefined' || "
        "typeof SpeechRecognition !== 'undefined';");
    return defined && *defined == Json(true);
}

void LiveSessionTest::watch_page() {
    // Registers before returning: done receives true once the listen call resolves, or the error
    // text otherwise. The first scan marks the lines and cards already on the page as seen, and
    // clearing the lists drops them, so only later arrivals are recorded.
    ASSERT_OK(session_->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        const w = (window.__liveWatch = { updates: [], lines: [], cards: [] });
        const bridge = window.__OSTREL__;
        const handler = bridge.transformCallback((e) => w.updates.push({ text: e.payload.text, at: Date.now() }));
        const seen = new WeakSet();
        const note = (selector, list) =>
          document.querySelectorAll(selector).forEach((el) => {
            if (seen.has(el)) return;
            seen.add(el);
            list.push({ text: el.innerText, at: Date.now() });
          });
        const scan = () => {
          note('[data-transcript-line]', w.lines);
          note('[data-answer-card]', w.cards);
        };
        scan();
        w.lines.length = 0;
        w.cards.length = 0;
        new MutationObserver(scan).observe(document.body, { childList: true, subtree: true });
        bridge.invoke('plugin:event|listen', { event: 'transcript-update', target: { kind: 'Any' }, handler })
          .then(() => done(true), (e) => done(String(e)));
    )JS"));
}

Json LiveSessionTest::watched() {
    auto value = session_->execute("return window.__liveWatch || null;");
    // A failed script call and a page without the watcher both yield a null Json.
    return value ? *value : Json();
}

SpokenClip LiveSessionTest::make_clip(const std::string& text, int index) {
    SpokenClip clip{text, pulse_->folder() / ("question" + std::to_string(index) + ".wav"), 0ms};
    const auto spoken = pulse_->folder() / ("spoken" + std::to_string(index) + ".wav");
    EXPECT_EQ(ostrel::test::run_program({"espeak-ng", "-w", spoken.string(), text}), 0);
    EXPECT_EQ(
        ostrel::test::run_program({"sox", spoken.string(), clip.file.string(), "pad", "0", "1.5"}),
        0);
    // soxi -D measures the unpadded file in decimal seconds, e.g. "2.345" becomes 2345 ms.
    const auto seconds = run_program({"soxi", "-D", spoken.string()}, {});
    if (seconds)
        clip.speech = std::chrono::milliseconds(static_cast<long long>(std::stod(*seconds) * 1000));
    EXPECT_GT(clip.speech.count(), 0) << "cannot measure " << spoken;
    return clip;
}

std::chrono::system_clock::time_point LiveSessionTest::play(const SpokenClip& clip) {
    // The start time is taken before paplay, so started plus the speech length approximates when
    // the speech ended, excluding the padding.
    const auto started = std::chrono::system_clock::now();
    EXPECT_EQ(pulse_->run({"paplay", clip.file.string()}), 0);
    return started + clip.speech;
}

std::string LiveSessionTest::recording_streams() {
    const auto listed = run_program({"pactl", "list", "short", "source-outputs"},
                                    {{"PULSE_SERVER", pulse_->server()}});
    if (!listed) return "<pactl failed>";
    std::istringstream lines(*listed);
    std::string clients;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, module, client;
        fields >> index >> module >> client;
        // A short listing line reads index, module, client. A client of "-" marks a stream the
        // server's own module holds, so that line is dropped.
        if (client != "-") clients += line + "\n";
    }
    return clients;
}

std::string LiveSessionTest::stats_log() const {
    return read_file(app_dir_ / "logs" / "stt-stats.log");
}

std::size_t LiveSessionTest::final_lines() const {
    std::istringstream lines(stats_log());
    std::size_t n = 0;
    // rfind at position 0 is a prefix test, so only lines that begin with "final " are counted.
    for (std::string line; std::getline(lines, line);) n += line.rfind("final ", 0) == 0;
    return n;
}

ScriptedResponse slow_model_answer(std::chrono::milliseconds piece_delay) {
    ScriptedResponse answer;
    answer.headers = {{"Content-Type", "application/octet-stream"}};
    // 20 MiB in 4096-byte pieces is 5120 pieces. With a 100 ms piece_delay, the download would
    // take about 512 s.
    answer.body = std::string(20u << 20, 'm');
    answer.chunk_bytes = 4096;
    answer.chunk_delay = piece_delay;
    return answer;
}

}  // namespace ostrel::testing
