#pragma once
// The events of one speech-recognition session, in the order and with the
// result list that the page's recognition object fires them (the Web Speech
// API's SpeechRecognition).
//
// Every event goes to the sink as one JSON object:
//
//   {"session": n, "type": "start" | "audiostart" | "speechstart" | "speechend"
//                          | "audioend" | "end"}
//   {"session": n, "type": "result" | "nomatch", "resultIndex": i,
//    "results": [{"isFinal": b, "alternatives": [{"transcript": t, "confidence": c}]}, ...]}
//   {"session": n, "type": "error", "error": code, "message": text}
//
// "results" holds only the results from resultIndex on: the page's list keeps
// its first resultIndex entries and replaces the rest with these. Finished
// utterances stay in the list as final results; the utterance in progress is
// at most one interim result after them.
//
// A session fires start and audiostart once the recording device is open,
// speechstart when the first utterance begins, speechend and audioend when
// the capture ends (only those whose start was fired), and end exactly once,
// last; an error comes right before end. Nothing follows end.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "main/app_handle.hpp"

namespace ostrel {

// The event that carries the session events to the page.
inline constexpr std::string_view kSpeechRecognitionEvent = "speech-recognition";

// Confidence of a final result and of an interim one: the engine reports no
// measure of its own.
inline constexpr double kFinalConfidence = 1.0;
inline constexpr double kInterimConfidence = 0.0;

enum class RecognitionError {
    Aborted,               // "aborted": abort() was called
    AudioCapture,          // "audio-capture": no recording device, or it failed
    ServiceNotAllowed,     // "service-not-allowed": the speech model cannot be had
    NotAllowed,            // "not-allowed": access to the device is refused
    LanguageNotSupported,  // "language-not-supported": not English
};

// The standard code of the error.
std::string_view error_code(RecognitionError error);

// The language a session recognises: lang, else the document's language,
// else "en".
std::string effective_language(std::string_view lang, std::string_view document_lang);

// True for English: a tag whose primary subtag is "en" in any letter case
// ("en", "en-US", "EN-gb").
bool is_english_language(std::string_view tag);

using RecognitionEventSink = std::function<void(const Json& event)>;

class RecognitionEvents {
public:
    // continuous: false ends the session after its first final result.
    // interim_results: interim results are delivered.
    RecognitionEvents(std::uint64_t session, bool continuous, bool interim_results,
                      RecognitionEventSink sink);

    // The recording device is open: start, audiostart.
    void audio_started();
    // An utterance has begun: speechstart, the first time only.
    void speech_started();
    // The recognised text of the utterance in progress: an interim result
    // (only with interim results, and only for a non-empty text).
    void interim(std::string_view text);
    // The recognised text of a finished utterance: a final result; an empty
    // text gives nomatch, or an empty final result when an interim result of
    // the utterance is showing (so that it does not stay).
    void final_result(std::string_view text);
    // The capture has ended: speechend and audioend, each once and only
    // after its start.
    void audio_ended();
    // The session is over: audio_ended, then end.
    void finish();
    // The session failed: audio_ended, error, end.
    void fail(RecognitionError error, std::string_view message);
    // The page went away: nothing more is sent.
    void cancel();

    bool ended() const { return ended_; }
    // A session that is not continuous has delivered its final result.
    bool completed() const { return !continuous_ && finals_ > 0; }
    bool interim_showing() const { return interim_showing_; }
    std::uint64_t session() const { return session_; }

private:
    void send(std::string_view type);
    void send_results(std::string_view type, std::size_t index, Json results);

    std::uint64_t session_;
    bool continuous_;
    bool interim_results_;
    RecognitionEventSink sink_;
    bool audio_started_ = false;
    bool speech_started_ = false;
    bool audio_ended_ = false;
    bool interim_showing_ = false;
    bool ended_ = false;
    std::size_t finals_ = 0;  // final results in the list
};

}  // namespace ostrel
