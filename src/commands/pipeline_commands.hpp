#pragma once
// The pipeline, model and folder commands: thin bodies between the page and
// the transcription pipeline, the model files and the Downloads folder.

#include <optional>
#include <string>

#include "main/app_handle.hpp"
#include "main/command_request.hpp"
#include "main/dispatcher.hpp"
#include "stt_engine/model_download.hpp"

namespace ostrel {

// The model every command asks for.
inline constexpr ModelIndex kPipelineModel = ModelIndex::Base;

// The four pipeline commands hold the pipeline mutex for their whole call and
// answer "Failed to acquire pipeline lock" when it is poisoned. The
// dispatcher runs them, and download_stt_model, on the pipeline commands' own
// worker (pipeline_tasks), never on the event loop.
// A model download of the start ends with "Model download cancelled" as soon
// as cancelled answers true.
Result<std::string> start_audio_pipeline(AppHandle& app, PipelineMutex& pipeline,
                                         const std::optional<std::string>& vocab, bool include_mic,
                                         const DownloadCancelled& cancelled = {});
Result<std::string> stop_audio_pipeline(PipelineMutex& pipeline);
Result<bool> is_pipeline_running(PipelineMutex& pipeline);
Result<std::string> get_transcript(PipelineMutex& pipeline);

// Whether a valid model file is in the resource folder or the models folder.
bool is_model_ready(AppHandle& app);
// "Model ready" once a valid model file is there, downloading it if needed.
// A failed download is logged with its reason.
Result<std::string> download_stt_model(AppHandle& app, const ModelRepository& repository = {},
                                       const DownloadCancelled& cancelled = {});

// A stop of the pipeline calls off the model downloads of the starts and of
// download_stt_model asked for before it, so that it never waits for one.
DownloadCancel& pipeline_download_cancel();

// The pipeline's stop when the window shows a page that is not the
// application's: calls off a model download as a stop does, and stops a
// running pipeline on the pipeline commands' worker after what is queued
// there. Returns at once.
void queue_pipeline_stop(PipelineMutex& pipeline);
// The user's Downloads folder: the XDG download folder, else $HOME/Downloads.
// The path keeps the folder's own bytes, which need not be UTF-8.
Result<std::filesystem::path> downloads_folder();
// downloads_folder() as text, anything that is not UTF-8 replaced by U+FFFD.
Result<std::string> get_downloads_path();

// The dispatcher's entries for the seven commands: read the page's arguments,
// run the body (or queue it on pipeline_tasks) and answer the request.
void cmd_start_audio_pipeline(CommandRequest& request, ManagedStates& states);
void cmd_stop_audio_pipeline(CommandRequest& request, ManagedStates& states);
void cmd_is_pipeline_running(CommandRequest& request, ManagedStates& states);
void cmd_get_transcript(CommandRequest& request, ManagedStates& states);
void cmd_is_model_ready(CommandRequest& request, ManagedStates& states);
void cmd_download_stt_model(CommandRequest& request, ManagedStates& states);
void cmd_get_downloads_path(CommandRequest& request, ManagedStates& states);

}  // namespace ostrel
