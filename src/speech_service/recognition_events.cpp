/*
 * Turns one session's capture and engine happenings into the page's JSON events, each built here
 * and handed to the sink at once. Flags record what has already been fired (audio start, speech
 * start, audio end, a showing interim result, the end), and each call checks them to decide
 * whether it still emits anything. finals_ counts final results and gives each result its index.
 * No locking is done here, so callers must keep calls from different threads apart.
 */
#include "speech_service/recognition_events.hpp"

#include <utility>

namespace ostrel {

std::string_view error_code(RecognitionError error) {
    switch (error) {
        case RecognitionError::Aborted:
            return "aborted";
        case RecognitionError::AudioCapture:
            return "audio-capture";
        case RecognitionError::ServiceNotAllowed:
            return "service-not-allowed";
        case RecognitionError::NotAllowed:
            return "not-allowed";
        case RecognitionError::LanguageNotSupported:
            return "language-not-supported";
    }
    // Reached only for a value outside the listed enumerators, such as an integer cast to the
    // enum; it falls back to "aborted".
    return "aborted";
}

std::string effective_language(std::string_view lang, std::string_view document_lang) {
    if (!lang.empty()) return std::string(lang);
    if (!document_lang.empty()) return std::string(document_lang);
    return "en";
}

bool is_english_language(std::string_view tag) {
    // find_first_of gives npos when there is no separator, and substr(0, npos) keeps the whole
    // tag: "en-US" gives "en", while "eng" stays "eng" and fails the two-letter test.
    const std::string_view primary = tag.substr(0, tag.find_first_of("-_"));
    return primary.size() == 2 && (primary[0] == 'e' || primary[0] == 'E') &&
           (primary[1] == 'n' || primary[1] == 'N');
}

namespace {

Json result_json(std::string_view transcript, bool is_final) {
    Json alternative = Json::object();
    alternative["transcript"] = transcript;
    alternative["confidence"] = is_final ? kFinalConfidence : kInterimConfidence;
    Json result = Json::object();
    result["isFinal"] = is_final;
    result["alternatives"] = Json::array({std::move(alternative)});
    return result;
}

}  // namespace

RecognitionEvents::RecognitionEvents(std::uint64_t session, bool continuous, bool interim_results,
                                     RecognitionEventSink sink)
    : session_(session),
      continuous_(continuous),
      interim_results_(interim_results),
      sink_(std::move(sink)) {}

void RecognitionEvents::send(std::string_view type) {
    Json event = Json::object();
    event["session"] = session_;
    event["type"] = type;
    sink_(event);
}

void RecognitionEvents::send_results(std::string_view type, std::size_t index, Json results) {
    Json event = Json::object();
    event["session"] = session_;
    event["type"] = type;
    event["resultIndex"] = index;
    event["results"] = std::move(results);
    sink_(event);
}

void RecognitionEvents::audio_started() {
    // A second call, or a call after the end, emits nothing, so start and audiostart go out at
    // most once and always as a pair.
    if (ended_ || audio_started_) return;
    audio_started_ = true;
    send("start");
    send("audiostart");
}

void RecognitionEvents::speech_started() {
    // speechstart goes out only once, and only between audiostart and audioend.
    if (ended_ || !audio_started_ || speech_started_ || audio_ended_) return;
    speech_started_ = true;
    send("speechstart");
}

void RecognitionEvents::interim(std::string_view text) {
    // With two finals in the list, resultIndex is 2, so this interim replaces whatever follows
    // them. Once a non-continuous session is completed, no interim follows its single final.
    if (ended_ || !interim_results_ || text.empty() || completed()) return;
    interim_showing_ = true;
    send_results("result", finals_, Json::array({result_json(text, false)}));
}

void RecognitionEvents::final_result(std::string_view text) {
    if (ended_ || completed()) return;
    // An empty text with nothing showing leaves the list unchanged (nomatch, no results). An empty
    // text with an interim showing falls through and sends an empty final in that interim's slot.
    if (text.empty() && !interim_showing_) {
        send_results("nomatch", finals_, Json::array());
        return;
    }
    interim_showing_ = false;
    // The first final gets index 0 and finals_ becomes 1. In a non-continuous session, completed()
    // is then true and later interim and final calls return early.
    const std::size_t index = finals_++;
    send_results("result", index, Json::array({result_json(text, true)}));
}

void RecognitionEvents::audio_ended() {
    if (ended_ || audio_ended_) return;
    audio_ended_ = true;
    // audio_ended_ is set even when neither start was sent, so speech_started stays silent from
    // then on.
    if (speech_started_) send("speechend");
    if (audio_started_) send("audioend");
}

void RecognitionEvents::finish() {
    if (ended_) return;
    // This runs before ended_ is set, because audio_ended returns early once ended_ is true;
    // speechend and audioend therefore come before end.
    audio_ended();
    ended_ = true;
    send("end");
}

void RecognitionEvents::fail(RecognitionError error, std::string_view message) {
    if (ended_) return;
    audio_ended();
    Json event = Json::object();
    event["session"] = session_;
    event["type"] = "error";
    event["error"] = error_code(error);
    event["message"] = message;
    sink_(event);
    // Set only after the error is sent, then end follows; send itself does not check ended_.
    ended_ = true;
    send("end");
}

void RecognitionEvents::cancel() {
    // Sets only the flag, with no event: even end is not sent.
    ended_ = true;
}

}  // namespace ostrel
