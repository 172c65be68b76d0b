/*
 * Connects the page's pipeline, model and Downloads-folder commands to the pipeline and model
 * code. Each cmd_ entry reads its arguments on the event loop and rejects at the first bad one. It
 * then either answers at once or moves the request into a task on pipeline_tasks, whose body
 * answers it later. The pipeline bodies lock the shared pipeline mutex for their whole run.
 * pipeline_download_cancel is shared by starts, model downloads and stops: starts and downloads
 * take a mark when called, and a later stop cancels what was marked before it.
 */
#include "commands/pipeline_commands.hpp"

#include "audio_pipeline/pipeline_events.hpp"
#include "audio_pipeline/pipeline_lifecycle.hpp"
#include "main/command_answer.hpp"
#include "main/command_args.hpp"
#include "main/task_runtime.hpp"
#include "main/unicode_text.hpp"
#include "platform/known_folders.hpp"
#include "stt_engine/model_files.hpp"

namespace ostrel {
namespace {

// Every pipeline body answers this when the pipeline mutex is poisoned; no other recovery is
// tried.
constexpr const char* kLockFailed = "Failed to acquire pipeline lock";

// A path as text, anything that is not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path) {
    // native() keeps the path's own bytes, so a folder name that is not UTF-8 still reaches the
    // page as text instead of failing.
    return decode_utf8_lossy(path.native());
}

// Runs the body on the pipeline commands' worker, which answers the call;
// the event loop goes on at once.
void queue(CommandRequest& request, std::function<void(CommandRequest&)> body) {
    // The request is moved into the task, so the caller's request must not be used after this;
    // only the body's copy resolves or rejects it.
    pipeline_tasks().spawn(
        [request = std::move(request), body = std::move(body)]() mutable { body(request); });
}

}  // namespace

DownloadCancel& pipeline_download_cancel() {
    // Never destroyed: a queued command may still look at it while the
    // process ends.
    static auto* cancel = new DownloadCancel;
    return *cancel;
}

void queue_pipeline_stop(PipelineMutex& pipeline) {
    // Cancelled before queuing, so a start that holds the lock through its model download lets go
    // instead of keeping this stop waiting.
    pipeline_download_cancel().cancel();
    // There is no call to answer here, so a poisoned mutex or an idle pipeline simply makes the
    // task do nothing.
    pipeline_tasks().spawn([&pipeline] {
        auto state = pipeline.lock();
        if (!state.poisoned() && state->running->load()) stop_pipeline(*state);
    });
}

Result<std::string> start_audio_pipeline(AppHandle& app, PipelineMutex& pipeline,
                                         const std::optional<std::string>& vocab, bool include_mic,
                                         const DownloadCancelled& cancelled) {
    auto state = pipeline.lock();
    if (state.poisoned()) return std::unexpected(kLockFailed);
    // The lock stays held through start_pipeline, including any model download, which is why stops
    // cancel downloads before they queue.
    auto started = start_pipeline(*state, app, kPipelineModel, vocab, include_mic, cancelled);
    if (!started) return std::unexpected(started.error());
    return "Audio pipeline started";
}

Result<std::string> stop_audio_pipeline(PipelineMutex& pipeline) {
    auto state = pipeline.lock();
    if (state.poisoned()) return std::unexpected(kLockFailed);
    // The running flag is not checked first, so the page gets "Audio pipeline stopped" whether or
    // not anything ran.
    stop_pipeline(*state);
    return "Audio pipeline stopped";
}

Result<bool> is_pipeline_running(PipelineMutex& pipeline) {
    auto state = pipeline.lock();
    if (state.poisoned()) return std::unexpected(kLockFailed);
    return state->running->load();
}

Result<std::string> get_transcript(PipelineMutex& pipeline) {
    auto state = pipeline.lock();
    if (state.poisoned()) return std::unexpected(kLockFailed);
    return state->transcript_text();
}

bool is_model_ready(AppHandle& app) {
    const auto location = find_model(kPipelineModel, resource_model_path(app, kPipelineModel));
    return location.kind != ModelLocation::Kind::NotFound;
}

Result<std::string> download_stt_model(AppHandle& app, const ModelRepository& repository,
                                       const DownloadCancelled& cancelled) {
    const auto location = find_model(kPipelineModel, resource_model_path(app, kPipelineModel));
    // An existing model is kept and answered "Model ready" with no download; the pipeline mutex is
    // not taken here.
    if (location.kind == ModelLocation::Kind::NotFound) {
        auto downloaded = download_model(kPipelineModel, repository, cancelled);
        if (!downloaded) {
            pipeline_log("model download failed: " + downloaded.error());
            return std::unexpected(downloaded.error());
        }
    }
    return "Model ready";
}

Result<std::filesystem::path> downloads_folder() {
    // The XDG folder wins; the $HOME fallback is answered without checking that the folder exists.
    if (auto downloads = platform::downloads_dir()) return *downloads;
    if (auto home = platform::home_dir()) return *home / "Downloads";
    return std::unexpected("Could not determine downloads folder");
}

Result<std::string> get_downloads_path() {
    auto folder = downloads_folder();
    if (!folder) return std::unexpected(folder.error());
    return path_text(*folder);
}

void cmd_start_audio_pipeline(CommandRequest& request, ManagedStates& states) {
    CommandArgReader args(request.name, request.args);
    // Each failed read has already rejected the call, so returning here keeps the promise answered
    // exactly once.
    auto vocab = take(request, args.optional_text("vocab"));
    if (!vocab) return;
    auto include_mic = take(request, args.boolean("includeMic"));
    if (!include_mic) return;
    AppHandle* app = application(request);
    if (app == nullptr) return;
    // A stop that follows this call calls off its model download.
    const auto mark = pipeline_download_cancel().mark();
    // The mark is taken on the event loop, not in the queued body, so this start is ordered by
    // when the page called, not by when the worker reaches it.
    queue(request, [app, &pipeline = states.pipeline, vocab = std::move(*vocab),
                    include_mic = *include_mic, mark](CommandRequest& call) {
        answer(call, start_audio_pipeline(*app, pipeline, vocab, include_mic,
                                          pipeline_download_cancel().check(mark)));
    });
}

void cmd_stop_audio_pipeline(CommandRequest& request, ManagedStates& states) {
    // A start or download_stt_model queued or under way ends its download now
    // instead of holding the stop behind it.
    pipeline_download_cancel().cancel();
    queue(request, [&pipeline = states.pipeline](CommandRequest& call) {
        answer(call, stop_audio_pipeline(pipeline));
    });
}

void cmd_is_pipeline_running(CommandRequest& request, ManagedStates& states) {
    queue(request, [&pipeline = states.pipeline](CommandRequest& call) {
        answer(call, is_pipeline_running(pipeline));
    });
}

void cmd_get_transcript(CommandRequest& request, ManagedStates& states) {
    queue(request, [&pipeline = states.pipeline](CommandRequest& call) {
        answer(call, get_transcript(pipeline));
    });
}

void cmd_is_model_ready(CommandRequest& request, ManagedStates&) {
    // Answered on the event loop, since it is only a file lookup and takes no lock.
    if (AppHandle* app = application(request))
        request.responder.resolve(Json(is_model_ready(*app)));
}

void cmd_download_stt_model(CommandRequest& request, ManagedStates&) {
    AppHandle* app = application(request);
    if (app == nullptr) return;
    // Marked the same way as a start, so a stop asked for after this call ends the download.
    const auto mark = pipeline_download_cancel().mark();
    queue(request, [app, mark](CommandRequest& call) {
        answer(call, download_stt_model(*app, {}, pipeline_download_cancel().check(mark)));
    });
}

void cmd_get_downloads_path(CommandRequest& request, ManagedStates&) {
    answer(request, get_downloads_path());
}

}  // namespace ostrel
