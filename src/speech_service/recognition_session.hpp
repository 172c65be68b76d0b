#pragma once
// One speech-recognition session of the page: the default recording device
// captured as 16 kHz mono, cut into utterances by the speech segmenter and
// recognised by the speech engine with the pipeline's model file. Interim
// results come from the engine's partial mode while an utterance goes on; each
// finished utterance gives one final result.
//
// The session runs on a thread of its own (run_recognition_session); the page
// asks it to stop, aborts it or cancels it from another thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "audio_pipeline/pipeline_services.hpp"
#include "main/app_handle.hpp"
#include "speech_service/recognition_events.hpp"

namespace ostrel {

// What the page asked for with start().
struct RecognitionRequest {
    std::uint64_t session = 0;  // chosen by the page, unique within the page
    std::string lang;           // the object's lang ("" when not set)
    std::string document_lang;  // the document's language ("" when none)
    bool continuous = false;
    bool interim_results = false;
};

// A session's events and the page's requests, shared by the page side and
// the session's thread.
class RecognitionSession {
public:
    RecognitionSession(const RecognitionRequest& request, RecognitionEventSink sink);

    std::uint64_t id() const { return id_; }

    // Page side. stop: the capture ends and what was heard is still
    // delivered before end. abort: error "aborted" and end, at once; nothing
    // else is delivered. cancel: nothing more is delivered (the page is gone).
    void request_stop() { stop_requested_.store(true); }
    void abort();
    void cancel();

    bool stop_requested() const { return stop_requested_.load(); }
    bool ended();

    // Runs f on the events under the session's lock (events leave in the
    // order they are made, whichever thread makes them).
    template <typename F>
    auto with_events(F&& f) {
        std::lock_guard lock(mutex_);
        return f(events_);
    }

private:
    std::uint64_t id_;
    std::mutex mutex_;
    RecognitionEvents events_;
    std::atomic<bool> stop_requested_{false};
};

// The session's thread: checks the language, opens the default recording
// device through the capture layer (start and audiostart once it is open),
// locates or downloads the model and loads the engine, then every 100 ms
// takes the captured audio, cuts utterances and recognises them until the
// session is stopped, aborted, cancelled, completed (not continuous) or
// fails. The capture is stopped and the engine released before end.
// services: the audio system (the system's own when null), the recogniser
// loader, the model repository and the clock.
void run_recognition_session(RecognitionSession& session, const RecognitionRequest& request,
                             AppHandle& app, const PipelineServices& services);

// The error code of a capture start-up failure: "not-allowed" for refused
// access, else "audio-capture".
RecognitionError capture_error_kind(std::string_view capture_error);

// Writes "[Speech] " and the message to the application log.
void speech_log(std::string_view message);

}  // namespace ostrel
