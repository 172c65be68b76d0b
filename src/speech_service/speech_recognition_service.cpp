/*
 * Keeps the page's current session and the newest worker thread under one mutex. start aborts a
 * running session of another id, then spawns a thread that first joins the thread before it and
 * then runs the new session. stop and abort forward only to the current session, and only for a
 * matching id. Because each worker joins its predecessor before signalling done, shutdown needs to
 * wait only on the newest worker.
 */
#include "speech_service/speech_recognition_service.hpp"

#include <utility>

#include "main/panic.hpp"

namespace ostrel {

SpeechRecognitionService::SpeechRecognitionService(AppHandle& app, RecognitionEventSink sink,
                                                   PipelineServices services)
    : app_(app), sink_(std::move(sink)), services_(std::move(services)) {}

SpeechRecognitionService::~SpeechRecognitionService() {
    // Cancels and waits up to 24 hours for the worker.
    shutdown(std::chrono::hours(24));
}

Status SpeechRecognitionService::start(const RecognitionRequest& request) {
    std::lock_guard lock(mutex_);
    // A session that has ended may be started again with the same id.
    if (current_ && !current_->ended()) {
        if (current_->id() == request.session) {
            return std::unexpected("Speech recognition session " + std::to_string(request.session) +
                                   " has already started");
        }
        // The error and end go out from this thread now; the old worker sees the session ended and
        // winds down.
        current_->abort();
    }
    auto session = std::make_shared<RecognitionSession>(request, sink_);
    auto worker = std::make_shared<Worker>();
    auto finished = std::make_shared<std::promise<void>>();
    worker->done = finished->get_future().share();
    // The previous worker is moved into the lambda, so its thread object lives until this thread
    // joins it.
    worker->thread = spawn_thread([session, request, previous = std::move(worker_), finished,
                                   &app = app_, services = services_] {
        // Done's destructor fulfils the promise however the lambda leaves, even by an exception,
        // which ends shutdown's wait.
        struct Done {
            std::shared_ptr<std::promise<void>> promise;
            ~Done() { promise->set_value(); }
        } done{finished};
        // One recogniser at a time: the session before this one releases
        // its device and model first.
        if (previous && previous->thread.joinable()) previous->thread.join();
        run_recognition_session(*session, request, app, services);
    });
    current_ = std::move(session);
    worker_ = std::move(worker);
    return {};
}

void SpeechRecognitionService::stop(std::uint64_t session) {
    std::lock_guard lock(mutex_);
    if (current_ && current_->id() == session) current_->request_stop();
}

void SpeechRecognitionService::abort(std::uint64_t session) {
    std::lock_guard lock(mutex_);
    if (current_ && current_->id() == session) current_->abort();
}

void SpeechRecognitionService::cancel() {
    std::lock_guard lock(mutex_);
    if (current_) current_->cancel();
}

bool SpeechRecognitionService::shutdown(std::chrono::milliseconds timeout) {
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard lock(mutex_);
        if (current_) current_->cancel();
        // The worker is moved out under the lock, so a later shutdown, such as the destructor's,
        // finds none and returns true.
        worker = std::move(worker_);
    }
    if (!worker || !worker->thread.joinable()) return true;
    if (worker->done.wait_for(timeout) != std::future_status::ready) {
        // Detached so the thread object can be destroyed without a join; the thread finishes on
        // its own.
        worker->thread.detach();
        return false;
    }
    worker->thread.join();
    return true;
}

}  // namespace ostrel
