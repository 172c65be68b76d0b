/*
 * Drives the processing loop through the LoopRun harness, which feeds scripted audio to the system
 * and microphone buffers pass by pass, answers recognitions from a scripted engine, and moves a
 * simulated clock. Each test then compares what the loop produced: the events sent to the app, the
 * stats and speech-to-text log lines, the calls made to the engine and the shared transcript.
 * Audio is counted in 20 ms frames of 320 samples at 16 kHz, and a pass spans 0.1 s of clock time,
 * so pass 10 begins 1 s after the start. The helpers below build expected event lines in the text
 * form that the harness records.
 */
#include "audio_pipeline/processing_loop.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "audio_pipeline/pipeline_events.hpp"
#include "loop_harness.hpp"

using namespace std::chrono_literals;
using ostrel::Json;
using ostrel::testing::concat;
using ostrel::testing::LoopRun;
using ostrel::testing::loud;
using ostrel::testing::poison;
using ostrel::testing::quiet;
using ostrel::testing::Reply;
using ostrel::testing::speech;
using ostrel::testing::utterance;

namespace {

// An event line is its name, one space and the compact JSON dump of its payload, so payload key
// order and number formatting must match the loop's output exactly.
std::string line(const std::string& event, const Json& payload) {
    return event + " " + payload.dump();
}

// The duration goes through the same f32_json_number conversion as the real payload, so a float
// such as 4.06 dumps the same way on both sides.
std::string update(const std::string& text, const std::string& full, float duration) {
    Json payload = Json::object();
    payload["text"] = text;
    payload["full_transcript"] = full;
    payload["audio_duration"] = ostrel::f32_json_number(duration);
    return line("transcript-update", payload);
}

std::string partial(const std::string& text) {
    return line("transcript-partial", Json{{"text", text}});
}

std::string mic_line(const std::string& text) {
    return line("transcript-mic", Json{{"text", text}});
}

std::string status(const std::string& event, const std::string& value, const std::string& message) {
    Json payload = Json::object();
    payload["status"] = value;
    payload["message"] = message;
    return line(event, payload);
}

// The scripted engine reports `took` as its inference time, which feeds the stats line's infer and
// rtf figures and the partial interval logic; the zero default gives "infer=    0ms rtf=0.00".
Reply says(const std::string& text, std::chrono::nanoseconds took = 0ns) {
    return Reply{text, took};
}

// The exact log text of the silence check, matched whole by log_count.
const std::string kSilent =
    "10 s captured but all silent: is sound playing through the default output device?";

}  // namespace

// The failing pass has audio in both buffers, and later passes have more, yet no recognition may
// run once the error is seen.
TEST(ProcessingLoop, ACaptureErrorEndsTheLoopWithOneStatusEvent) {
    LoopRun run;
    run.enable_mic();
    const std::string error = "Audio device lost: Device gone (0x88890004)";
    run.at(1, [&] {
        auto guard = run.system->lock();
        guard->samples = utterance();
        guard->error = error;
    });
    run.feed_mic(1, utterance());
    run.feed(2, utterance());
    run.engine.finals = {says("never")};
    run.run(5);

    // One pass only: the loop stops itself on the error, although run(5) asked for five.
    EXPECT_EQ(run.clock.passes(), 1);
    EXPECT_FALSE(run.running.load());
    const std::string message = error + " \u2014 stop and start listening again.";
    EXPECT_EQ(run.app.event_lines(),
              std::vector<std::string>{status("pipeline-status", "error", message)});
    EXPECT_EQ(run.stats_lines(), std::vector<std::string>{"capture error: " + error});
    // The chunk of that pass is discarded: nothing arrived, nothing was recognised.
    EXPECT_EQ(run.stt_log(), std::vector<std::string>{"error: " + message});
    EXPECT_TRUE(run.engine.calls.empty());
    // The loop takes the error out of the buffer, so it is reported once and not seen again.
    EXPECT_FALSE(run.system->lock()->error.has_value());
}

// Silence means every sample has a magnitude below 0.0001: exactly ±0.0001 counts as sound,
// 0.0000999 does not, and NaN is skipped rather than treated as sound.
TEST(ProcessingLoop, AllSilentCaptureIsReportedOnceAtTenSeconds) {
    struct Case {
        const char* name;
        std::size_t total;  // samples, fed 16,000 per pass
        float odd_sample;   // put into the third pass
        bool reported;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"ten seconds of zeros", 160'000, 0.0f, true},
        {"one sample short", 159'999, 0.0f, false},
        {"twenty seconds, still once", 320'000, 0.0f, true},
        {"one sample at the limit", 320'000, 0.0001f, false},
        {"a negative sample at the limit", 320'000, -0.0001f, false},
        {"just below the limit", 160'000, 0.0000999f, true},
        {"not a number is ignored", 160'000, nan, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopRun run;
        int pass = 1;
        std::size_t fed = 0;
        while (fed < c.total) {
            std::vector<float> chunk(std::min<std::size_t>(16'000, c.total - fed), 0.0f);
            // Index 100 of the third one-second chunk holds the case's odd sample; every other
            // sample is zero.
            if (pass == 3) chunk[100] = c.odd_sample;
            fed += chunk.size();
            run.feed(pass++, std::move(chunk));
        }
        // For 159,999 samples the tenth chunk has 15,999 samples, so ten full seconds never arrive
        // and nothing is reported.
        const int last = pass - 1;
        // Not before the pass that completes the ten seconds (the tenth).
        int reported_before_tenth = -1;
        run.at(10, [&] { reported_before_tenth = run.log_count(kSilent); });
        // Three extra empty passes show that a second report never follows, even after 20 s of
        // zeros.
        run.run(last + 3);
        EXPECT_EQ(run.log_count(kSilent), c.reported ? 1 : 0);
        EXPECT_EQ(reported_before_tenth, 0);
        EXPECT_EQ(run.stt_log().front(), "audio arriving from capture");
        EXPECT_EQ(run.log_count("audio arriving from capture"), 1);
    }
}

// An utterance that starts and ends within the same pass is never logged, because the log line is
// written in a later pass while speech is still going on.
TEST(ProcessingLoop, SpeechDetectedIsLoggedOnePassAfterSpeechStarts) {
    struct Case {
        const char* name;
        std::vector<std::vector<float>> passes;
        int logged_in_pass;  // 0: never
    };
    const Case cases[] = {
        {"speech starts in pass 1", {loud(3)}, 2},
        {"speech starts and ends in pass 1", {utterance()}, 0},
        {"speech starts in pass 1 and ends in pass 2", {loud(3), concat({loud(17), quiet(33)})}, 2},
        {"speech starts in pass 3", {quiet(5), quiet(5), loud(5)}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopRun run;
        for (std::size_t i = 0; i < c.passes.size(); ++i)
            run.feed(static_cast<int>(i) + 1, c.passes[i]);
        std::vector<int> seen(6, -1);
        for (int pass = 1; pass <= 5; ++pass) {
            // Each hook runs before its pass, so seen[pass] holds what passes 1 to pass - 1
            // logged.
            run.at(pass, [&run, &seen, pass] { seen[pass] = run.log_count("speech detected"); });
        }
        run.run(5);
        EXPECT_EQ(run.log_count("speech detected"), c.logged_in_pass != 0 ? 1 : 0);
        for (int pass = 2; pass <= 5; ++pass) {
            // What the log held when pass `pass` began: the line of pass - 1.
            const bool expected = c.logged_in_pass != 0 && pass - 1 >= c.logged_in_pass;
            EXPECT_EQ(seen[pass], expected ? 1 : 0) << "before pass " << pass;
        }
    }
}

// The vocabulary becomes the recognition prompt; each later final's prompt adds the transcript so
// far.
TEST(ProcessingLoop, TwoFinalsInOnePassShareTheAudioDuration) {
    LoopRun run;
    run.vocab = "Acme";
    run.feed(1, quiet(50));
    // Two utterances of 20 loud frames, each followed by 40 quiet ones.
    const auto second = concat({loud(20), quiet(40), loud(20), quiet(40)});
    run.feed(2, second);
    run.engine.finals = {says("Hello there.", 250ms), says("How are you?", 500ms)};
    run.run(3);

    // Both updates carry the audio drained up to the end of pass 2, 50 frames (16,000 samples)
    // plus the second pass, not the audio up to each utterance's end.
    const float duration = static_cast<float>(16'000 + second.size()) / 16'000.0f;
    EXPECT_EQ(run.app.event_lines(),
              (std::vector<std::string>{
                  update("Hello there.", "Hello there.", duration),
                  update("How are you?", "Hello there. How are you?", duration),
              }));
    EXPECT_EQ(*run.transcript.lock(), "Hello there. How are you?");
    // The first starts with 12 frames of the first pass's silence as pre-roll,
    // the second with the 7 quiet frames left after the first ended.
    ASSERT_EQ(run.engine.calls.size(), 2u);
    // An utterance ends after 33 quiet frames and keeps 10 of them: 12 + 20 + 10 = 42 frames, then
    // 40 - 33 = 7 frames of pre-roll for 7 + 20 + 10 = 37.
    EXPECT_EQ(run.engine.calls[0].samples, 42u * 320);
    EXPECT_EQ(run.engine.calls[1].samples, 37u * 320);
    EXPECT_EQ(run.engine.calls[0].prompt, "Acme");
    EXPECT_EQ(run.engine.calls[1].prompt, "Acme Hello there.");
    // 42 frames are 0.84 s, and 0.25 / 0.84 ≈ 0.298 shows as 0.30; 37 frames are 0.74 s, and 0.5 /
    // 0.74 ≈ 0.676 shows as 0.68.
    EXPECT_EQ(run.stats_lines(), (std::vector<std::string>{
                                     "final   audio= 0.84s infer=  250ms rtf=0.30",
                                     "final   audio= 0.74s infer=  500ms rtf=0.68",
                                 }));
    EXPECT_EQ(run.log_count("first transcript produced"), 1);
}

TEST(ProcessingLoop, AudioDurationCountsEverySystemSampleDrained) {
    LoopRun run;
    run.feed(1, quiet(150));  // 3 s
    run.feed(2, utterance());
    run.engine.finals = {says("Line.")};
    run.run(2);
    const auto updates = run.app.payloads("transcript-update");
    ASSERT_EQ(updates.size(), 1u);
    // 3 s of quiet plus utterance(), whose 20 loud and 33 quiet frames are 16,960 samples: 64,960
    // / 16,000 = 4.06 s.
    const float expected = static_cast<float>(48'000 + utterance().size()) / 16'000.0f;
    EXPECT_EQ(static_cast<float>(updates[0]["audio_duration"].get<double>()), expected);
    EXPECT_EQ(updates[0]["audio_duration"].dump(), "4.06");
}

// An empty final sends an empty partial so the app clears its preview, while a final with text
// replaces the preview with an update and sends no empty partial.
TEST(ProcessingLoop, AFinalWithoutTextWithdrawsTheShownPartial) {
    struct Case {
        const char* final_text;
        std::vector<std::string> events;
    };
    // Ten passes of five frames (1,600 samples each) plus 33 quiet frames: 26,560 samples, 1.66 s.
    const float duration = static_cast<float>(10 * 1'600 + 33 * 320) / 16'000.0f;
    const Case cases[] = {
        {"", {partial("Partial words"), partial("")}},
        {"Final words.",
         {partial("Partial words"), update("Final words.", "Final words.", duration)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.final_text);
        LoopRun run;
        // Ten passes of 0.1 s of speech: the utterance reaches 1 s in pass 10.
        for (int pass = 1; pass <= 10; ++pass) run.feed(pass, speech(5));
        run.feed(11, quiet(33));
        // The only partial runs in pass 10, once the utterance holds exactly 16,000 samples.
        run.engine.partials = {says("Partial words")};
        run.engine.finals = {says(c.final_text)};
        run.run(12);
        EXPECT_EQ(run.app.event_lines(), c.events);
        ASSERT_EQ(run.engine.of_kind(false).size(), 1u);
        EXPECT_EQ(run.engine.of_kind(false)[0].started, run.pass_time(10));
        EXPECT_EQ(run.engine.of_kind(false)[0].samples, 16'000u);
    }
}

// Words are compared without case or punctuation, so "okay!" repeats "Okay", and a repeat counts
// only while the system line is at most 15 s old.
TEST(ProcessingLoop, MicrophoneLinesRepeatingARecentSystemLineAreDropped) {
    struct Case {
        const char* name;
        std::string system_line;
        std::string mic_text;
        std::chrono::seconds after;  // from the system line's emission to the mic pass
        bool sent;
    };
    const Case cases[] = {
        {"one word, 15 s later", "Okay", "okay!", 15s, false},
        {"one word, 16 s later", "Okay", "okay!", 16s, true},
        {"two of three words", "The quick brown fox jumps", "Quick, brown dog.", 2s, false},
        {"one of three words", "The quick brown fox jumps", "Quick red dog.", 2s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopRun run;
        run.enable_mic();
        run.feed(1, utterance());
        run.engine.finals = {says(c.system_line, 300ms), says(c.mic_text)};
        // The system line is emitted when its recognition returns.
        const auto emitted = run.pass_time(1) + 300ms;
        // Moving the clock before pass 2 sets how old the system line is when the microphone line
        // is recognised.
        run.at(2, [&] { run.clock.set(emitted + c.after); });
        run.feed_mic(2, utterance());
        run.run(3);

        ASSERT_EQ(run.engine.calls.size(), 2u);
        const auto mic_events = run.app.payloads("transcript-mic");
        if (c.sent) {
            ASSERT_EQ(mic_events.size(), 1u);
            EXPECT_EQ(mic_events[0].dump(), (Json{{"text", c.mic_text}}.dump()));
            EXPECT_EQ(run.log_count("first microphone line produced"), 1);
        } else {
            EXPECT_TRUE(mic_events.empty());
            EXPECT_EQ(run.stats_lines().back(),
                      "mic: dropped a line that repeats the other side (echo)");
            EXPECT_EQ(run.log_count("first microphone line produced"), 0);
        }
    }
}

// Microphone utterances that begin up to pass 7 fall under the gate left by the system speech of
// pass 1 and are never sent to the engine; from pass 8 on they are recognised.
TEST(ProcessingLoop, MicrophoneAudioRightAfterSystemSpeechIsSilenced) {
    struct Case {
        int mic_pass;  // system speech activity was in pass 1
        bool recognised;
    };
    const Case cases[] = {{2, false}, {7, false}, {8, true}, {12, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mic_pass);
        LoopRun run;
        run.enable_mic();
        run.feed(1, utterance());
        run.feed_mic(c.mic_pass, utterance());
        run.engine.finals = {says("Other side."), says("My answer.")};
        run.run(14);
        EXPECT_EQ(run.engine.calls.size(), c.recognised ? 2u : 1u);
        EXPECT_EQ(run.app.payloads("transcript-mic").size(), c.recognised ? 1u : 0u);
    }
}

// Nothing gates the microphone here, and its line goes out as transcript-mic with its own "mic"
// stats line rather than a transcript update.
TEST(ProcessingLoop, MicrophoneWithoutSystemActivityIsNotSilenced) {
    LoopRun run;
    run.enable_mic();
    run.feed_mic(1, utterance());
    run.engine.finals = {says("Hello from me.")};
    run.run(2);
    EXPECT_EQ(run.app.event_lines(), std::vector<std::string>{mic_line("Hello from me.")});
    EXPECT_EQ(run.stats_lines(),
              std::vector<std::string>{"mic     audio= 0.60s infer=    0ms rtf=0.00"});
}

// A pass that drains exactly 1 s may still run a partial; one that drains 1.5 s defers it to the
// next pass.
TEST(ProcessingLoop, NoPartialInAPassThatDrainedMoreThanOneSecond) {
    struct Case {
        std::size_t tenth_pass_frames;
        int partial_pass;
    };
    const Case cases[] = {{50, 10}, {75, 11}};  // 1.0 s and 1.5 s
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tenth_pass_frames);
        LoopRun run;
        for (int pass = 1; pass <= 9; ++pass) run.feed(pass, speech(5));
        run.feed(10, speech(c.tenth_pass_frames));
        run.feed(11, speech(5));
        run.engine.partials = {says("So the plan")};
        run.run(11);
        const auto partials = run.engine.of_kind(false);
        ASSERT_EQ(partials.size(), 1u);
        EXPECT_EQ(partials[0].started, run.pass_time(c.partial_pass));
        EXPECT_EQ(run.app.event_lines(), std::vector<std::string>{partial("So the plan")});
    }
}

// Both conditions must hold before the first partial: 1 s of utterance and 1 s since the loop
// started.
TEST(ProcessingLoop, PartialsWaitForOneSecondOfSpeechAndGrowth) {
    LoopRun run;
    // 0.96 s of speech in pass 1 and 0.04 s in pass 2: the utterance is 1 s
    // long, but the loop has not run for 1 s yet.
    run.feed(1, speech(48));
    run.feed(2, speech(2));
    // After the first partial, 0.2 s of new speech is not enough for another one even though the
    // interval has passed; the 0.3 s that follows in pass 25 is.
    run.feed(21, speech(10));  // 0.2 s of growth
    run.feed(25, speech(5));   // 0.3 s of growth
    run.engine.partials = {says("one"), says("two")};
    run.run(26);
    const auto partials = run.engine.of_kind(false);
    ASSERT_EQ(partials.size(), 2u);
    // 1 s since the loop started is reached in pass 10.
    EXPECT_EQ(partials[0].started, run.pass_time(10));
    EXPECT_EQ(partials[0].samples, 16'000u);
    EXPECT_EQ(partials[1].started, run.pass_time(25));
    // The second partial covers the whole utterance so far: 50 + 10 + 5 frames.
    EXPECT_EQ(partials[1].samples, 16'000u + 15 * 320);
}

TEST(ProcessingLoop, PartialIntervalDoublesWhenSlowAndHalvesWhenFast) {
    LoopRun run;
    for (int pass = 1; pass <= 55; ++pass) run.feed(pass, speech(5));
    // The partial durations are chosen to double the interval, halve it, and then leave it
    // unchanged.
    run.engine.partials = {says("a", 600ms), says("b", 200ms), says("c", 300ms), says("d")};
    run.run(55);
    const auto partials = run.engine.of_kind(false);
    ASSERT_EQ(partials.size(), 4u);
    // 1.0 s; took 0.6 s (more than half of 1 s): 2 s after it ended, at 1.6 s.
    EXPECT_EQ(partials[0].started - run.start(), 1000ms);
    EXPECT_EQ(partials[1].started - run.start(), 3600ms);
    // Took 0.2 s (less than a quarter of 2 s): back to 1 s after 3.8 s.
    EXPECT_EQ(partials[2].started - run.start(), 4800ms);
    // Took 0.3 s of 1 s: neither, 1 s after 5.1 s.
    EXPECT_EQ(partials[3].started - run.start(), 6100ms);
}

// The interval doubles when a partial took more than half of it and halves when it took less than
// a quarter, staying between 1 s and 4 s.
TEST(ProcessingLoop, PartialIntervalAdjustment) {
    struct Case {
        std::chrono::milliseconds interval;
        std::chrono::nanoseconds took;
        std::chrono::milliseconds next;
    };
    // The boundary cases: exactly half or exactly a quarter changes nothing, one nanosecond beyond
    // does, 4 s does not grow further, and 1 s does not shrink further.
    const Case cases[] = {
        {1000ms, 600ms, 2000ms},         {2000ms, 200ms, 1000ms},         {1000ms, 300ms, 1000ms},
        {1000ms, 500ms, 1000ms},         {1000ms, 500'000'001ns, 2000ms}, {2000ms, 500ms, 2000ms},
        {2000ms, 499'999'999ns, 1000ms}, {4000ms, 3000ms, 4000ms},        {2000ms, 5000ms, 4000ms},
        {1000ms, 100ms, 1000ms},         {4000ms, 100ms, 2000ms},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ostrel::adjust_partial_interval(c.interval, c.took), c.next)
            << c.interval.count() << " ms after " << c.took.count() << " ns";
    }
}

// The third argument of feed and feed_mic is the count of samples the capture reports as dropped:
// 24,000 are 1.5 s, and 4,000 are 0.25 s, which the stats line shows as "0.2s".
TEST(ProcessingLoop, BacklogAndMicrophoneFailureAreNoted) {
    LoopRun run;
    run.enable_mic();
    run.feed(1, quiet(5), 24'000);
    run.feed_mic(1, quiet(5), 4'000);
    run.feed(2, utterance());
    run.at(2, [&] { run.mic->lock()->error = "Microphone device lost"; });
    run.feed_mic(3, utterance());
    run.engine.finals = {says("After the error.")};
    run.run(4);

    EXPECT_EQ(run.stats_lines(), (std::vector<std::string>{
                                     "backlog: dropped 1.5s of audio",
                                     "mic backlog: dropped 0.2s",  // 0.25 s
                                     "mic error: Microphone device lost",
                                     // 5 quiet frames of pre-roll, 20 loud, 10 quiet
                                     "final   audio= 0.70s infer=    0ms rtf=0.00",
                                 }));
    // The error comes before the pass's final line; the microphone is not
    // drained again.
    const float duration = static_cast<float>(5 * 320 + utterance().size()) / 16'000.0f;
    EXPECT_EQ(run.app.event_lines(),
              (std::vector<std::string>{
                  status("mic-status", "error", "Microphone stopped: Microphone device lost"),
                  update("After the error.", "After the error.", duration),
              }));
    EXPECT_EQ(run.log_count("microphone stopped: Microphone device lost"), 1);
    EXPECT_EQ(run.mic->lock()->samples.size(), utterance().size());
    // The microphone error does not end the loop; only the system capture's error does.
    EXPECT_EQ(run.clock.passes(), 5);
}

// The system final of pass 12 is handled before the microphone final of the same pass, so the
// empty partial precedes the microphone line.
TEST(ProcessingLoop, EventsOfOnePassKeepTheirOrder) {
    LoopRun run;
    run.enable_mic();
    // The user speaks before the other side starts; the other side speaks
    // through passes 2 to 11 and stops in pass 12, where both lines end.
    run.feed_mic(1, loud(20));
    for (int pass = 2; pass <= 11; ++pass) run.feed(pass, speech(5));
    run.feed(12, quiet(33));
    run.feed_mic(12, loud(33));  // silenced by the gate: it ends the user's line
    run.engine.partials = {says("They said")};
    // The empty system final withdraws the shown partial; "My line." answers the microphone
    // utterance.
    run.engine.finals = {says(""), says("My line.")};
    run.run(13);
    EXPECT_EQ(run.app.event_lines(), (std::vector<std::string>{
                                         partial("They said"),
                                         partial(""),
                                         mic_line("My line."),
                                     }));
    ASSERT_EQ(run.engine.calls.size(), 3u);
    EXPECT_FALSE(run.engine.calls[0].final);
    EXPECT_TRUE(run.engine.calls[1].final);
    // The user's 20 loud frames and 10 frames of the silenced audio.
    EXPECT_EQ(run.engine.calls[2].samples, (20u + 10) * 320);
}

// The stop flag is checked between recognitions, so the recognition already running keeps its
// line, while the second system utterance and the microphone utterance are never recognised.
TEST(ProcessingLoop, AStopDuringRecognitionKeepsThatLineAndDropsTheRest) {
    LoopRun run;
    run.enable_mic();
    run.feed(1, concat({utterance(), utterance()}));
    run.feed_mic(1, utterance());
    run.engine.finals = {says("First line."), says("Second line.")};
    // The hook runs inside each engine call; here it clears the running flag during the first one.
    run.engine.during = [&](const auto&) { run.running.store(false); };
    run.run(5);
    EXPECT_EQ(run.clock.passes(), 1);
    EXPECT_EQ(run.engine.calls.size(), 1u);
    ASSERT_EQ(run.app.payloads("transcript-update").size(), 1u);
    EXPECT_EQ(*run.transcript.lock(), "First line.");
}

TEST(ProcessingLoop, APartialIsNotSentAfterAStop) {
    LoopRun run;
    for (int pass = 1; pass <= 10; ++pass) run.feed(pass, speech(5));
    run.engine.partials = {says("Too late")};
    // The partial is computed, but its result is discarded because the loop has stopped meanwhile.
    run.engine.during = [&](const auto&) { run.running.store(false); };
    run.run(12);
    EXPECT_EQ(run.engine.of_kind(false).size(), 1u);
    EXPECT_TRUE(run.app.events().empty());
}

// A failed recognition and an empty text add nothing to the transcript or to later prompts, yet
// each still writes its stats line.
TEST(ProcessingLoop, RecognitionErrorsAndEmptyTextsAreDroppedSilently) {
    LoopRun run;
    run.vocab = "ctx";
    run.feed(1, concat({utterance(), utterance(), utterance()}));
    run.engine.finals = {Reply{std::unexpected(std::string("Whisper inference failed: x")), 5ms},
                         says(""), says("Kept.")};
    run.run(2);
    EXPECT_EQ(run.app.payloads("transcript-update").size(), 1u);
    // The third prompt is the vocabulary alone, as the two earlier recognitions left no text.
    EXPECT_EQ(run.engine.calls[2].prompt, "ctx");
    EXPECT_EQ(run.stats_lines().size(), 3u);
    EXPECT_EQ(run.stats_lines()[0], "final   audio= 0.60s infer=    5ms rtf=0.01");
}

// With the transcript mutex poisoned, a recognised line is neither emitted nor kept as prompt
// context.
TEST(ProcessingLoop, APoisonedTranscriptDropsTheLine) {
    LoopRun run;
    poison(run.transcript);
    run.feed(1, utterance());
    run.feed(2, utterance());
    run.engine.finals = {says("Lost line."), says("Also lost.")};
    run.run(3);
    EXPECT_TRUE(run.app.events().empty());
    ASSERT_EQ(run.engine.calls.size(), 2u);
    // The dropped line is not the next prompt either.
    EXPECT_EQ(run.engine.calls[1].prompt, "");
    EXPECT_EQ(run.log_count("first transcript produced"), 0);
}

// An unreadable system buffer makes each pass skip all its work, microphone included, while the
// passes still go on.
TEST(ProcessingLoop, APoisonedSystemBufferMakesPassesDoNothing) {
    LoopRun run;
    run.enable_mic();
    poison(*run.system);
    run.feed_mic(1, utterance());
    run.engine.finals = {says("Mine.")};
    run.run(4);
    EXPECT_EQ(run.clock.passes(), 5);
    EXPECT_TRUE(run.engine.calls.empty());
    EXPECT_TRUE(run.stt_log().empty());
}

// Only the microphone side is lost; the system line still goes out.
TEST(ProcessingLoop, APoisonedMicrophoneBufferGivesNoMicrophoneAudio) {
    LoopRun run;
    run.enable_mic();
    poison(*run.mic);
    run.feed(1, utterance());
    run.engine.finals = {says("Theirs.")};
    run.run(2);
    EXPECT_EQ(run.app.payloads("transcript-update").size(), 1u);
    EXPECT_EQ(run.engine.calls.size(), 1u);
}

// The app handle still records each emission it fails, so the payloads show both attempts, and the
// transcript keeps growing.
TEST(ProcessingLoop, AFailedEmissionDoesNotStopTheLoop) {
    LoopRun run;
    run.app.fail_emit = true;
    run.feed(1, utterance());
    run.feed(2, utterance());
    run.engine.finals = {says("One."), says("Two.")};
    run.run(3);
    EXPECT_EQ(run.app.payloads("transcript-update").size(), 2u);
    EXPECT_EQ(*run.transcript.lock(), "One. Two.");
}

// A partial that takes longer than the speech it covered stops previews for the rest of that
// utterance; the next utterance gets previews again.
TEST(ProcessingLoop, APartialSlowerThanItsSpeechEndsThePartialsOfThatUtterance) {
    struct Case {
        std::chrono::nanoseconds took;  // by the first partial, of 1 s of speech
        bool late;
    };
    // Exactly as long as its speech is not late yet.
    const Case cases[] = {{1000ms, false}, {1000ms + 1ns, true}, {30s, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.took.count());
        LoopRun run;
        // 7 s of speech, its end, and 2 s of the next utterance.
        for (int pass = 1; pass <= 70; ++pass) run.feed(pass, speech(5));
        run.feed(71, quiet(40));
        for (int pass = 72; pass <= 91; ++pass) run.feed(pass, speech(5));
        // Only the first partial has a scripted duration; later partials fall back to the engine's
        // defaults.
        run.engine.partials = {says("so the", c.took)};
        run.engine.finals = {says("So the plan is set.")};
        run.run(91);

        const auto finals = run.engine.of_kind(true);
        ASSERT_EQ(finals.size(), 1u);
        std::size_t before_final = 0;
        std::size_t after_final = 0;
        for (const auto& call : run.engine.of_kind(false)) {
            (call.started < finals[0].started ? before_final : after_final) += 1;
        }
        // A late first partial leaves it the only preview before the final; one on time is
        // followed by more.
        if (c.late) {
            EXPECT_EQ(before_final, 1u);
        } else {
            EXPECT_GT(before_final, 1u);
        }
        // The next utterance gets its previews again.
        EXPECT_GE(after_final, 1u);
        EXPECT_EQ(run.app.payloads("transcript-update").size(), 1u);
    }
}
