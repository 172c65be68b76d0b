/*
 * Checks the key order of event payloads, how audio durations are printed, and which statuses are
 * logged, with a logged error preceding its emission. Also checks that a failing emission is
 * ignored and how pipeline_log hides path words. Tests that read the log make their own
 * TempDataHome, and log_messages reads the application log under its log directory.
 */
#include "audio_pipeline/pipeline_events.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "support/recording_app_handle.hpp"
#include "support/temp_data_home.hpp"

using ostrel::Json;
using ostrel::testing::read_file;
using ostrel::testing::RecordingAppHandle;
using ostrel::testing::TempDataHome;

namespace {

// The messages of the application log, without their time stamps.
std::vector<std::string> log_messages(const TempDataHome& home) {
    std::istringstream lines(read_file(home.log_dir() / "ostrel.log"));
    std::vector<std::string> messages;
    for (std::string line; std::getline(lines, line);) {
        // Everything up to the first "] " is the time stamp, so "[stamp] [STT] x" becomes "[STT]
        // x"; a line without it is kept whole.
        const auto end = line.find("] ");
        messages.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return messages;
}

}  // namespace

TEST(PipelineEvents, PayloadsHaveTheirKeysInOrder) {
    // dump() keeps the insertion order of keys rather than sorting them, and 3.0f prints as 3.0.
    EXPECT_EQ(to_json(ostrel::StatusPayload{"running", "Listening..."}).dump(),
              R"({"status":"running","message":"Listening..."})");
    EXPECT_EQ(to_json(ostrel::TextPayload{"hello"}).dump(), R"({"text":"hello"})");
    EXPECT_EQ(to_json(ostrel::TranscriptPayload{"b", "a b", 3.0f}).dump(),
              R"({"text":"b","full_transcript":"a b","audio_duration":3.0})");
}

TEST(PipelineEvents, AudioDurationIsWrittenAsTheShortestF32Decimal) {
    struct Case {
        float value;
        const char* json;
    };
    // 16'777'217 is not exact as a float and becomes 16'777'216, which divided by 16'000 gives
    // 1048.576; 1 / 16'000 prints as 6.25e-05.
    const Case cases[] = {
        {3.1f, "3.1"},
        {0.1f, "0.1"},
        {static_cast<float>(48'000) / 16'000.0f, "3.0"},
        {static_cast<float>(1) / 16'000.0f, "6.25e-05"},
        {static_cast<float>(16'777'217) / 16'000.0f, "1048.576"},
        {0.0f, "0.0"},
    };
    // The second check parses the text as a double and narrows it back, so the printed form has to
    // round-trip to the same float.
    for (const auto& c : cases) {
        EXPECT_EQ(ostrel::f32_json_number(c.value).dump(), c.json) << c.value;
        // The number reads back as the same f32.
        EXPECT_EQ(static_cast<float>(Json::parse(c.json).get<double>()), c.value);
    }
}

TEST(PipelineEvents, ErrorStatusIsLoggedBeforeItIsEmitted) {
    TempDataHome home;
    RecordingAppHandle app;
    ostrel::emit_pipeline_status(app, "running", "Listening...");
    // A running status is emitted but never written to the log.
    EXPECT_TRUE(log_messages(home).empty());

    ostrel::emit_pipeline_status(app, "error", "Audio capture failed: no device");
    // The error is logged with an "error: " prefix, and both statuses are still emitted in call
    // order.
    EXPECT_EQ(log_messages(home),
              std::vector<std::string>{"[STT] error: Audio capture failed: no device"});
    EXPECT_EQ(
        app.event_lines(),
        (std::vector<std::string>{
            R"(pipeline-status {"status":"running","message":"Listening..."})",
            R"(pipeline-status {"status":"error","message":"Audio capture failed: no device"})",
        }));
}

TEST(PipelineEvents, MicStatusIsNeverLogged) {
    TempDataHome home;
    RecordingAppHandle app;
    ostrel::emit_mic_status(app, "error", "Microphone stopped: gone");
    EXPECT_TRUE(log_messages(home).empty());
    EXPECT_EQ(app.event_lines(),
              std::vector<std::string>{
                  R"(mic-status {"status":"error","message":"Microphone stopped: gone"})"});
}

TEST(PipelineEvents, AFailedEmissionIsIgnored) {
    TempDataHome home;
    RecordingAppHandle app;
    app.fail_emit = true;
    ostrel::emit_pipeline_status(app, "error", "boom");
    ostrel::emit_mic_status(app, "running", "Also transcribing your microphone");
    ostrel::emit_event(app, ostrel::kTranscriptPartialEvent, Json::object());
    // Each of the three calls still reaches the handle and none throws; the error line is logged
    // even though its emission failed.
    EXPECT_EQ(app.events().size(), 3u);
    EXPECT_EQ(log_messages(home), std::vector<std::string>{"[STT] error: boom"});
}

TEST(PipelineLog, PathWordsAreHiddenAndSpacingIsKept) {
    struct Case {
        const char* message;
        const char* logged;
    };
    // As the cases show, a word starting with a slash, a drive letter or "file:" becomes <path> (a
    // trailing dot included), while "a/b" and every blank stay.
    const Case cases[] = {
        {"model loaded in 812 ms, 4 threads", "[STT] model loaded in 812 ms, 4 threads"},
        {"error: STT engine failed: Whisper model not found at: /home/ann/.local/share/m.bin.",
         "[STT] error: STT engine failed: Whisper model not found at: <path>"},
        {"C:\\Users\\ann\\model.bin  missing ", "[STT] <path>  missing "},
        {"  two  blanks ", "[STT]   two  blanks "},
        {"a/b is one slash", "[STT] a/b is one slash"},
        {"file:/x stays?", "[STT] <path> stays?"},
        {"", "[STT] "},
    };
    for (const auto& c : cases) {
        // A fresh home for each case leaves exactly one line in the log.
        TempDataHome home;
        ostrel::pipeline_log(c.message);
        EXPECT_EQ(log_messages(home), std::vector<std::string>{c.logged}) << c.message;
    }
}
