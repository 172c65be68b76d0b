#pragma once
// The page's speech-recognition service: at most one session at a time, each
// on a thread of its own. A new session first waits for the thread of the
// one before it, so one recogniser (one capture, one loaded model) exists at
// a time.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "audio_pipeline/pipeline_services.hpp"
#include "main/app_handle.hpp"
#include "speech_service/recognition_session.hpp"

namespace ostrel {

class SpeechRecognitionService {
public:
    // sink receives every session event (from the session threads and from
    // the caller's thread, in the order they are made).
    SpeechRecognitionService(AppHandle& app, RecognitionEventSink sink,
                             PipelineServices services = {});
    // Cancels the session and waits for its thread.
    ~SpeechRecognitionService();
    SpeechRecognitionService(const SpeechRecognitionService&) = delete;
    SpeechRecognitionService& operator=(const SpeechRecognitionService&) = delete;

    // Starts a session. A session of another id that is still running is
    // aborted first ("aborted", end). Error: "Speech recognition session {}
    // has already started" for the id of the running session.
    Status start(const RecognitionRequest& request);
    // Stop or abort the session of this id; nothing for another id.
    void stop(std::uint64_t session);
    void abort(std::uint64_t session);
    // Ends the running session without another event (its page went away).
    void cancel();
    // Cancels and waits up to timeout for the session threads to end; true
    // when they have (a thread still inside a recognition or a download is
    // left to finish on its own).
    bool shutdown(std::chrono::milliseconds timeout);

private:
    struct Worker {
        std::thread thread;
        std::shared_future<void> done;
    };

    AppHandle& app_;
    RecognitionEventSink sink_;
    PipelineServices services_;
    std::mutex mutex_;
    std::shared_ptr<RecognitionSession> current_;
    std::shared_ptr<Worker> worker_;  // the newest session's thread
};

}  // namespace ostrel
