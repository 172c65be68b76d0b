// The order of a recognition session's events and the result list they carry.

#include "speech_service/recognition_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

// Collects every event the sink receives, in order. The sink captures this, so a Recorded must
// outlive the RecognitionEvents that holds its sink.
struct Recorded {
    std::vector<Json> events;

    RecognitionEventSink sink() {
        return [this](const Json& event) { events.push_back(event); };
    }
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& event : events) out.push_back(event["type"]);
        return out;
    }
};

// Builds the expected result entry by parsing JSON text. The transcript is quoted through
// Json(transcript).dump(), and confidence is 1.0 for a final and 0.0 for an interim; result("hi",
// true) gives {"isFinal": true, "alternatives": [{"transcript": "hi", "confidence": 1.0}]}.
Json result(const std::string& transcript, bool is_final) {
    return Json::parse(R"({"isFinal": )" + std::string(is_final ? "true" : "false") +
                       R"(, "alternatives": [{"transcript": )" + Json(transcript).dump() +
                       R"(, "confidence": )" + (is_final ? "1.0" : "0.0") + "}]}");
}

// The expected shape of a result or nomatch event: the index where the changed results begin, and
// the results from that index on.
Json results_event(std::uint64_t session, const std::string& type, std::size_t index,
                   std::vector<Json> results) {
    Json event = Json::object();
    event["session"] = session;
    event["type"] = type;
    event["resultIndex"] = index;
    event["results"] = results;
    return event;
}

TEST(RecognitionEvents, InterimThenFinalForOneUtterance) {
    Recorded out;
    // The arguments are the session, continuous and interim results, as the later tests that turn
    // each one off show.
    RecognitionEvents events(7, true, true, out.sink());
    // start comes out together with audiostart; a session that fails before audio starts never
    // sends start, as the error-code test shows.
    events.audio_started();
    events.speech_started();
    events.interim("hello");
    events.interim("hello wor");
    events.final_result("Hello world.");
    events.finish();

    // finish closes what is still open in order, speechend then audioend, and sends end last.
    EXPECT_EQ(out.types(),
              (std::vector<std::string>{"start", "audiostart", "speechstart", "result", "result",
                                        "result", "speechend", "audioend", "end"}));
    EXPECT_EQ(out.events[0], (Json{{"session", 7}, {"type", "start"}}));
    // Both interims sit at index 0 because no final has taken that slot yet.
    EXPECT_EQ(out.events[3], results_event(7, "result", 0, {result("hello", false)}));
    EXPECT_EQ(out.events[4], results_event(7, "result", 0, {result("hello wor", false)}));
    // The final result replaces the interim one at the same index.
    EXPECT_EQ(out.events[5], results_event(7, "result", 0, {result("Hello world.", true)}));
    EXPECT_EQ(out.events.back(), (Json{{"session", 7}, {"type", "end"}}));
}

TEST(RecognitionEvents, TwoUtterancesGiveTwoFinalsAtIndexesZeroAndOne) {
    Recorded out;
    RecognitionEvents events(1, true, true, out.sink());
    events.audio_started();
    events.speech_started();
    // The first final fills index 0, so the interim after it opens index 1 and the next final
    // replaces it there.
    events.final_result("First.");
    events.interim("sec");
    events.final_result("Second.");
    // speechstart comes once per session.
    events.speech_started();

    // Six events: start, audiostart, speechstart and three results, so the second speech_started
    // added nothing.
    ASSERT_EQ(out.events.size(), 6u);
    EXPECT_EQ(out.events[3], results_event(1, "result", 0, {result("First.", true)}));
    EXPECT_EQ(out.events[4], results_event(1, "result", 1, {result("sec", false)}));
    EXPECT_EQ(out.events[5], results_event(1, "result", 1, {result("Second.", true)}));
}

TEST(RecognitionEvents, WithoutInterimResultsOnlyFinalsAreDelivered) {
    Recorded out;
    // With interim results off, interim() sends nothing; no speechstart appears because
    // speech_started is never called.
    RecognitionEvents events(1, true, false, out.sink());
    events.audio_started();
    events.interim("partial words");
    events.final_result("Done.");
    EXPECT_EQ(out.types(), (std::vector<std::string>{"start", "audiostart", "result"}));
    EXPECT_EQ(out.events[2], results_event(1, "result", 0, {result("Done.", true)}));
}

TEST(RecognitionEvents, NotContinuousCompletesWithTheFirstFinal) {
    Recorded out;
    RecognitionEvents events(3, false, true, out.sink());
    events.audio_started();
    events.interim("one");
    EXPECT_FALSE(events.completed());
    events.final_result("One.");
    EXPECT_TRUE(events.completed());
    // Nothing more is recognised once it is complete.
    events.interim("two");
    events.final_result("Two.");
    events.finish();
    // Once completed, the interim and final are dropped. finish still sends audioend and end, but
    // no speechend, because speech never started.
    EXPECT_EQ(out.types(), (std::vector<std::string>{"start", "audiostart", "result", "result",
                                                     "audioend", "end"}));
}

TEST(RecognitionEvents, AnUtteranceRecognisedAsNothing) {
    // Without an interim result showing: nomatch, and the list does not grow.
    Recorded out;
    RecognitionEvents events(2, true, true, out.sink());
    events.audio_started();
    // An empty final with nothing showing gives nomatch and leaves index 0 free, so "Heard." still
    // lands at 0.
    events.final_result("");
    events.final_result("Heard.");
    ASSERT_EQ(out.events.size(), 4u);
    EXPECT_EQ(out.events[2], results_event(2, "nomatch", 0, {}));
    EXPECT_EQ(out.events[3], results_event(2, "result", 0, {result("Heard.", true)}));

    // With an interim result showing: an empty final result takes its place.
    Recorded shown;
    RecognitionEvents second(4, true, true, shown.sink());
    second.audio_started();
    second.interim("mumble");
    // Here the empty final replaces the shown interim as a final result with an empty transcript,
    // and nothing is left showing.
    second.final_result("");
    EXPECT_FALSE(second.interim_showing());
    ASSERT_EQ(shown.events.size(), 4u);
    EXPECT_EQ(shown.events[3], results_event(4, "result", 0, {result("", true)}));
}

TEST(RecognitionEvents, StopDeliversThePendingFinalBeforeEnd) {
    Recorded out;
    RecognitionEvents events(5, true, true, out.sink());
    events.audio_started();
    events.speech_started();
    events.interim("still talk");
    // audio_ended closes speech and audio at once; the final that arrives after it is still
    // delivered, and end waits for finish.
    events.audio_ended();
    events.final_result("Still talking.");
    events.finish();
    EXPECT_EQ(out.types(), (std::vector<std::string>{"start", "audiostart", "speechstart", "result",
                                                     "speechend", "audioend", "result", "end"}));
    EXPECT_EQ(out.events[6], results_event(5, "result", 0, {result("Still talking.", true)}));
}

TEST(RecognitionEvents, AbortDeliversNothingAfterItsError) {
    Recorded out;
    RecognitionEvents events(6, true, true, out.sink());
    events.audio_started();
    events.speech_started();
    events.interim("half");
    // fail closes speech and audio, then sends error and end; the later final, finish and second
    // fail add nothing.
    events.fail(RecognitionError::Aborted, "Speech recognition was aborted.");
    events.final_result("Half a sentence.");
    events.finish();
    events.fail(RecognitionError::ServiceNotAllowed, "late");
    EXPECT_EQ(out.types(), (std::vector<std::string>{"start", "audiostart", "speechstart", "result",
                                                     "speechend", "audioend", "error", "end"}));
    // The error event carries the code as a string and the message passed to fail.
    EXPECT_EQ(out.events[6], (Json{{"session", 6},
                                   {"type", "error"},
                                   {"error", "aborted"},
                                   {"message", "Speech recognition was aborted."}}));
}

TEST(RecognitionEvents, EveryErrorCodeIsFollowedByExactlyOneEnd) {
    const struct {
        RecognitionError error;
        const char* code;
        bool audio_open;
    } cases[] = {
        {RecognitionError::Aborted, "aborted", true},
        {RecognitionError::AudioCapture, "audio-capture", false},
        {RecognitionError::AudioCapture, "audio-capture", true},
        {RecognitionError::ServiceNotAllowed, "service-not-allowed", false},
        {RecognitionError::NotAllowed, "not-allowed", false},
        {RecognitionError::LanguageNotSupported, "language-not-supported", false},
    };
    for (const auto& c : cases) {
        Recorded out;
        // Interim results are off, and audio starts only for the cases marked audio_open.
        RecognitionEvents events(9, true, false, out.sink());
        if (c.audio_open) events.audio_started();
        events.fail(c.error, "what happened");
        // The second fail is ignored, so the message checked below is the first one.
        events.fail(c.error, "again");
        events.finish();
        std::vector<std::string> expected;
        if (c.audio_open) expected = {"start", "audiostart", "audioend"};
        expected.push_back("error");
        expected.push_back("end");
        EXPECT_EQ(out.types(), expected) << c.code;
        // The error is always second to last, just before end.
        EXPECT_EQ(out.events[out.events.size() - 2]["error"], c.code);
        EXPECT_EQ(out.events[out.events.size() - 2]["message"], "what happened");
        EXPECT_TRUE(events.ended());
    }
}

TEST(RecognitionEvents, CancelEndsWithoutAnotherEvent) {
    Recorded out;
    RecognitionEvents events(8, true, true, out.sink());
    events.audio_started();
    // cancel ends the session without sending any event, and later calls send nothing.
    events.cancel();
    events.final_result("Too late.");
    events.finish();
    EXPECT_EQ(out.types(), (std::vector<std::string>{"start", "audiostart"}));
    EXPECT_TRUE(events.ended());
}

TEST(RecognitionLanguage, EnglishTagsOnly) {
    const struct {
        const char* lang;
        const char* document;
        const char* effective;
        bool english;
    } cases[] = {
        {"en-US", "", "en-US", true},      {"en", "fr", "en", true},
        {"EN-gb", "", "EN-gb", true},      {"en_AU", "", "en_AU", true},
        {"fr-FR", "en", "fr-FR", false},   {"", "de-DE", "de-DE", false},
        {"", "en-GB", "en-GB", true},      {"", "", "en", true},
        {"english", "", "english", false}, {"e", "", "e", false},
        {"-en", "", "-en", false},
    };
    // The cases show that the request's lang wins when set, the document language comes next, and
    // "en" is used when both are empty. They also show that a tag counts as English only when it
    // is "en" in any case, alone or followed by "-" or "_".
    for (const auto& c : cases) {
        const std::string effective = effective_language(c.lang, c.document);
        EXPECT_EQ(effective, c.effective) << c.lang << " / " << c.document;
        EXPECT_EQ(is_english_language(effective), c.english) << effective;
    }
}

}  // namespace
}  // namespace ostrel
