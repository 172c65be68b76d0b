/*
 * Runs one recognition session on its own thread. SessionRun checks the language, opens the
 * capture and loads the model, downloading it first when missing. It then loops in passes:
 * captured samples go into the segmenter, finished utterances become final results, and the
 * growing utterance gets throttled interim results. Every event passes through
 * RecognitionSession::with_events, so this thread's events and the page's abort or cancel are
 * serialised by one mutex. The loop rechecks session_.ended() between steps, so a page-side end
 * stops work early.
 */
#include "speech_service/recognition_session.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "audio_capture/capture_thread.hpp"
#include "audio_capture/microphone_errors.hpp"
#include "audio_pipeline/processing_loop.hpp"
#include "audio_pipeline/speech_segmenter.hpp"
#include "main/log.hpp"
#include "stt_engine/model_download.hpp"

namespace ostrel {

// id_ is a plain copy, so id() can be read without the lock.
RecognitionSession::RecognitionSession(const RecognitionRequest& request, RecognitionEventSink sink)
    : id_(request.session),
      events_(request.session, request.continuous, request.interim_results, std::move(sink)) {}

void RecognitionSession::abort() {
    // RecognitionEvents::fail does nothing once the session has ended, so a late abort sends
    // neither error nor end.
    with_events([](RecognitionEvents& events) {
        events.fail(RecognitionError::Aborted, "Speech recognition was aborted.");
    });
}

void RecognitionSession::cancel() {
    with_events([](RecognitionEvents& events) { events.cancel(); });
}

// Takes the lock, because the session thread writes the flags that ended() reads.
bool RecognitionSession::ended() {
    return with_events([](RecognitionEvents& events) { return events.ended(); });
}

RecognitionError capture_error_kind(std::string_view capture_error) {
    // The microphone's access-blocked text, or any step's error text that
    // ends with the access-denied code.
    const platform::AudioError denied{platform::kErrorAccessDenied, ""};
    // A text counts as refused access when it equals the microphone layer's text for a denied
    // error with an empty detail, or ends with the code, or ends with the code followed by ")".
    // Any other text is an audio-capture failure.
    const std::string code = denied.text();
    if (capture_error == microphone_error_text(denied, "") || capture_error.ends_with(code) ||
        capture_error.ends_with(code + ")")) {
        return RecognitionError::NotAllowed;
    }
    return RecognitionError::AudioCapture;
}

void speech_log(std::string_view message) {
    log_line("[Speech] " + std::string(message));
}

namespace {

using std::chrono::nanoseconds;

class SessionRun {
public:
    // Holds references to the session, request, app and services, so these must outlive
    // run_recognition_session, the only place a SessionRun lives.
    SessionRun(RecognitionSession& session, const RecognitionRequest& request, AppHandle& app,
               const PipelineServices& services)
        : session_(session),
          request_(request),
          app_(app),
          services_(services),
          clock_(*services.clock),
          name_("session " + std::to_string(request.session)) {}

    void run() {
        const std::string language = effective_language(request_.lang, request_.document_lang);
        if (!is_english_language(language)) {
            speech_log(name_ + ": language " + language + " is not supported");
            fail(RecognitionError::LanguageNotSupported,
                 "Speech recognition supports English only, not \"" + language + "\".");
            return;
        }
        // The page may have aborted or cancelled the session while this thread waited to begin;
        // then no device is opened.
        if (session_.ended()) return;

        capture_.is_mic = true;
        // When services hold no audio system, the overload without one is used.
        auto rate =
            services_.audio ? start_capture(capture_, services_.audio) : start_capture(capture_);
        if (!rate) {
            speech_log(name_ + ": the recording device did not open: " + rate.error());
            fail(capture_error_kind(rate.error()), rate.error());
            return;
        }
        speech_log(name_ + ": recording from the default recording device (stream " +
                   std::to_string(*rate) + " Hz)");

        // The page hears of the start only once the engine can recognise: a
        // model that is still downloading, or cannot be had, is not listening.
        std::optional<Failure> failure;
        auto engine = load_engine();
        if (!engine) {
            // A load failure after the page ended the session is dropped, so no error follows that
            // end.
            if (!session_.ended()) failure = std::move(engine.error());
        } else if (!session_.ended()) {
            speech_log(name_ + ": listening");
            session_.with_events([](RecognitionEvents& events) { events.audio_started(); });
            failure = listen(**engine);
        }
        // Listening may already have stopped the capture; stop_capture clears the flag again and
        // skips the join once the thread is gone.
        stop_capture();
        // The model is released before the page hears of the end.
        if (engine) engine->reset();
        // fail is a no-op on an already ended session, so a failure that comes after an abort adds
        // nothing.
        if (failure) {
            speech_log(name_ + ": failed: " + failure->message);
            fail(failure->error, failure->message);
        } else if (session_.ended()) {
            speech_log(name_ + ": ended by the page");
        } else {
            speech_log(name_ + ": ended");
            session_.with_events([](RecognitionEvents& events) { events.finish(); });
        }
    }

private:
    // The error code and message that run() passes to RecognitionEvents::fail.
    struct Failure {
        RecognitionError error;
        std::string message;
    };

    void fail(RecognitionError error, const std::string& message) {
        session_.with_events([&](RecognitionEvents& events) { events.fail(error, message); });
    }

    // The model of the pipeline (downloading it when it is missing), loaded.
    // A model that cannot be had makes the service unusable until the user
    // acts: a fatal error that says why, never one the page retries.
    std::expected<std::unique_ptr<SpeechRecognizer>, Failure> load_engine() {
        const auto location =
            find_model(ModelIndex::Base, resource_model_path(app_, ModelIndex::Base));
        std::filesystem::path path = location.path;
        // Only a missing model triggers the download; any other location kind uses location.path
        // as it is.
        if (location.kind == ModelLocation::Kind::NotFound) {
            speech_log(name_ + ": speech model not found, downloading");
            auto downloaded = download_model(ModelIndex::Base, services_.model_repository);
            if (!downloaded) {
                return std::unexpected(
                    Failure{RecognitionError::ServiceNotAllowed,
                            "The speech model could not be downloaded: " + downloaded.error()});
            }
            speech_log(name_ + ": speech model downloaded");
            path = std::move(*downloaded);
        }
        // Checked again after a possibly long download. run() drops this failure because the
        // session has ended.
        if (session_.ended()) return std::unexpected(Failure{RecognitionError::Aborted, "ended"});
        auto engine = services_.load_recognizer(path);
        if (!engine) {
            return std::unexpected(
                Failure{RecognitionError::ServiceNotAllowed,
                        "The speech model could not be loaded: " + engine.error()});
        }
        return std::move(*engine);
    }

    void stop_capture() {
        // Clearing capturing tells the capture thread to stop, and the join waits for it.
        // Resetting the thread makes a second call skip the join.
        capture_.capturing->store(false);
        if (capture_.thread) {
            capture_.thread->join();
            capture_.thread.reset();
        }
    }

    // Passes until the session is over; the failure that ended it, if any.
    std::optional<Failure> listen(SpeechRecognizer& engine) {
        // Starting the clock here makes the first interim result wait at least partial_interval_.
        last_partial_at_ = clock_.now();
        for (;;) {
            clock_.sleep_for(kPassPause);
            if (session_.ended()) return std::nullopt;
            // Read once per pass, so the stopping pass drains the buffer exactly once more after
            // the capture thread has ended.
            const bool stopping = session_.stop_requested();
            if (stopping) {
                // Everything the device delivered is in the buffer once its
                // thread has ended.
                stop_capture();
                // speechend and audioend go out before the final result of the utterance still in
                // progress.
                session_.with_events([](RecognitionEvents& events) { events.audio_ended(); });
            }

            std::vector<float> chunk;
            {
                auto buffer = capture_.buffer->lock();
                // When the lock reports poisoned, nothing is taken and the pass continues with an
                // empty chunk.
                if (!buffer.poisoned()) {
                    chunk = std::exchange(buffer->samples, {});
                    // A capture error ends listening with audio-capture; the samples just taken
                    // are not recognised.
                    if (buffer->error)
                        return Failure{RecognitionError::AudioCapture, *buffer->error};
                    // dropped is reset to 0, so each drop is logged once.
                    if (const auto dropped = std::exchange(buffer->dropped, 0); dropped > 0) {
                        speech_log(name_ + ": backlog: dropped " + std::to_string(dropped) +
                                   " samples");
                    }
                }
            }

            auto finished = segmenter_.push(chunk);
            // A finished utterance also counts, which covers one that began and ended within a
            // single pass. RecognitionEvents ignores repeated calls.
            if (segmenter_.in_speech || !finished.empty()) {
                session_.with_events([](RecognitionEvents& events) { events.speech_started(); });
            }
            for (const auto& utterance : finished) {
                if (session_.ended()) return std::nullopt;
                // True means a non-continuous session has its final result; any further utterances
                // from this pass are discarded.
                if (deliver_final(engine, utterance)) return std::nullopt;
            }
            if (!finished.empty()) {
                // A new utterance's interim results wait a full interval and count their growth
                // from zero.
                last_partial_at_ = clock_.now();
                samples_at_last_partial_ = 0;
            }

            if (stopping) {
                // What was heard of the utterance in progress.
                if (segmenter_.in_speech &&
                    segmenter_.loud_frames >= SpeechSegmenter::kMinimumLoudFrames) {
                    deliver_final(engine, segmenter_.utterance);
                } else {
                    session_.with_events([](RecognitionEvents& events) {
                        if (events.interim_showing()) events.final_result("");
                    });
                }
                // A stop always ends listening after this pass; run() then sends end.
                return std::nullopt;
            }

            if (segmenter_.in_speech) {
                if (request_.interim_results) interim(engine, chunk.size());
            } else {
                // Outside speech the growth baseline returns to zero, matching the new utterance
                // that will start.
                samples_at_last_partial_ = 0;
            }
        }
    }

    // Recognises a finished utterance and delivers its final result; true when
    // that completed the session.
    bool deliver_final(SpeechRecognizer& engine, std::span<const float> utterance) {
        // A failed transcription is only logged; the empty text then gives nomatch, or an empty
        // final over a showing interim.
        auto text = engine.transcribe(utterance, "", true);
        if (!text) speech_log(name_ + ": recognition failed: " + text.error());
        return session_.with_events([&](RecognitionEvents& events) {
            events.final_result(text ? *text : std::string());
            // Read under the same lock as the final result, so it reflects that result.
            return events.completed();
        });
    }

    // An interim result of the utterance in progress, as often as the
    // pipeline's partial lines.
    void interim(SpeechRecognizer& engine, std::size_t chunk_samples) {
        const std::size_t length = segmenter_.utterance.size();
        const float chunk_seconds =
            static_cast<float>(chunk_samples) / static_cast<float>(kSamplesPerSecond);
        // A pass that took in more audio than kPartialMostDrainedSeconds runs no partial; at 16
        // kHz, 8000 samples make 0.5 s.
        if (chunk_seconds > kPartialMostDrainedSeconds) return;
        if (length < kPartialMinimumSamples) return;
        // The utterance must have grown by kPartialGrowthSamples since the last partial, for
        // example from 32000 to at least 32000 + kPartialGrowthSamples.
        if (length < samples_at_last_partial_ + kPartialGrowthSamples) return;
        if (clock_.now() - last_partial_at_ < partial_interval_) return;

        const auto started = clock_.now();
        auto text = engine.transcribe(segmenter_.utterance, "", false);
        // The interval counts from the end of the transcription, not from its start.
        last_partial_at_ = clock_.now();
        // adjust_partial_interval receives how long this partial took, so the spacing follows the
        // engine's speed.
        partial_interval_ = adjust_partial_interval(partial_interval_, last_partial_at_ - started);
        // Updated even when the transcription failed, so it is not retried before the utterance
        // grows again.
        samples_at_last_partial_ = length;
        if (text) {
            session_.with_events([&](RecognitionEvents& events) { events.interim(*text); });
        }
    }

    RecognitionSession& session_;
    const RecognitionRequest& request_;
    AppHandle& app_;
    const PipelineServices& services_;
    PipelineClock& clock_;
    const std::string name_;

    CaptureHandle capture_;
    SpeechSegmenter segmenter_;
    // The time and length of the last partial, and the current spacing between partials, which
    // starts at kPartialIntervalMin.
    PipelineClock::time_point last_partial_at_{};
    nanoseconds partial_interval_ = kPartialIntervalMin;
    std::size_t samples_at_last_partial_ = 0;
};

}  // namespace

void run_recognition_session(RecognitionSession& session, const RecognitionRequest& request,
                             AppHandle& app, const PipelineServices& services) {
    // The temporary SessionRun lives only for this call.
    SessionRun(session, request, app, services).run();
}

}  // namespace ostrel
