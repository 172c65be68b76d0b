#include "commands/pipeline_commands.hpp"

#include "audio_pipeline/pipeline_lifecycle.hpp"
#include "main/command_answer.hpp"
#include "main/command_args.hpp"
#include "main/unicode_text.hpp"
#include "platform/known_folders.hpp"
#include "stt_engine/model_files.hpp"

namespace ostrel {
namespace {

constexpr const char* kLockFailed = "Failed to acquire pipeline lock";

// A path as text, anything that is not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path) {
    return decode_utf8_lossy(path.native());
}

}  // namespace

Result<std::string> start_audio_pipeline(AppHandle& app, PipelineMutex& pipeline,
                                         const std::optional<std::string>& vocab,
                                         bool include_mic) {
    auto state = pipeline.lock();
    if (state.poisoned()) return std::unexpected(kLockFailed);
    auto started = start_pipeline(*state, app, kPipelineModel, vocab, include_mic);
    if (!started) return std::unexpected(started.error());
    return "Audio pipeline started";
}

Result<std::string> stop_audio_pipeline(PipelineMutex& pipeline) {
    auto state = pipeline.lock();
    if (state.poisoned()) return std::unexpected(kLockFailed);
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

Result<std::string> download_stt_model(AppHandle& app, const ModelRepository& repository) {
    const auto location = find_model(kPipelineModel, resource_model_path(app, kPipelineModel));
    if (location.kind == ModelLocation::Kind::NotFound) {
        auto downloaded = download_model(kPipelineModel, repository);
        if (!downloaded) return std::unexpected(downloaded.error());
    }
    return "Model ready";
}

Result<std::filesystem::path> downloads_folder() {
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
    auto vocab = take(request, args.optional_text("vocab"));
    if (!vocab) return;
    auto include_mic = take(request, args.boolean("includeMic"));
    if (!include_mic) return;
    if (AppHandle* app = application(request)) {
        answer(request, start_audio_pipeline(*app, states.pipeline, *vocab, *include_mic));
    }
}

void cmd_stop_audio_pipeline(CommandRequest& request, ManagedStates& states) {
    answer(request, stop_audio_pipeline(states.pipeline));
}

void cmd_is_pipeline_running(CommandRequest& request, ManagedStates& states) {
    answer(request, is_pipeline_running(states.pipeline));
}

void cmd_get_transcript(CommandRequest& request, ManagedStates& states) {
    answer(request, get_transcript(states.pipeline));
}

void cmd_is_model_ready(CommandRequest& request, ManagedStates&) {
    if (AppHandle* app = application(request))
        request.responder.resolve(Json(is_model_ready(*app)));
}

void cmd_download_stt_model(CommandRequest& request, ManagedStates&) {
    if (AppHandle* app = application(request)) answer(request, download_stt_model(*app));
}

void cmd_get_downloads_path(CommandRequest& request, ManagedStates&) {
    answer(request, get_downloads_path());
}

}  // namespace ostrel
