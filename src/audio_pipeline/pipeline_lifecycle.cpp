#include "audio_pipeline/pipeline_lifecycle.hpp"

#include "audio_capture/capture_thread.hpp"
#include "audio_pipeline/build_prompt.hpp"
#include "audio_pipeline/pipeline_events.hpp"
#include "audio_pipeline/processing_loop.hpp"
#include "main/panic.hpp"
#include "stt_engine/model_download.hpp"

namespace ostrel {
namespace {

Result<std::uint32_t> open_capture(PipelineState& state, CaptureHandle& handle) {
    if (state.services.audio) return start_capture(handle, state.services.audio);
    return start_capture(handle);
}

// Stops a held capture: clears its flag and waits for its thread.
void stop_capture(std::optional<CaptureHandle>& capture) {
    if (!capture) return;
    capture->capturing->store(false);
    if (capture->thread) capture->thread->join();
    capture.reset();
}

// Waits until the processing thread of the previous run has emitted all it
// will emit.
void wait_for_processing(PipelineState& state) {
    if (state.processing_end) state.processing_end->wait();
}

// Empties a buffer unless its mutex is poisoned.
void empty_buffer(PoisonableMutex<CaptureBuffer>& buffer) {
    auto guard = buffer.lock();
    if (guard.poisoned()) return;
    guard->samples = {};
    guard->dropped = 0;
    guard->error.reset();
}

// The model file of the run: the resource copy, the downloaded copy, or a
// new download.
Result<std::filesystem::path> locate_model(PipelineState& state, AppHandle& app,
                                           ModelIndex model_index,
                                           const DownloadCancelled& cancelled) {
    const auto location = find_model(model_index, resource_model_path(app, model_index));
    switch (location.kind) {
        case ModelLocation::Kind::Resource:
            pipeline_log("model: bundled");
            if (remove_model_files(model_index)) {
                pipeline_log("removed old downloaded model copy");
            }
            return location.path;
        case ModelLocation::Kind::Downloaded:
            pipeline_log("model: downloaded copy");
            return location.path;
        case ModelLocation::Kind::NotFound:
            break;
    }
    pipeline_log("model not found, downloading");
    emit_pipeline_status(app, "downloading", "Preparing speech recognition (one-time download)...");
    auto downloaded = download_model(model_index, state.services.model_repository, cancelled);
    if (!downloaded) {
        emit_pipeline_status(app, "error", downloaded.error());
        return downloaded;
    }
    pipeline_log("model downloaded");
    return downloaded;
}

}  // namespace

Status start_pipeline(PipelineState& state, AppHandle& app, ModelIndex model_index,
                      const std::optional<std::string>& vocab, bool include_mic,
                      const DownloadCancelled& cancelled) {
    pipeline_log("start requested");
    if (state.running->load()) {
        pipeline_log("start ignored: already running");
        return std::unexpected("Pipeline already running");
    }

    // The previous run's processing thread ends before anything of this run is
    // emitted, so that no event of that run follows this run's: a stop does
    // not wait for the final recognition it may have under way, this start
    // does.
    wait_for_processing(state);
    // Fresh shared objects: threads of an earlier run keep the old ones.
    state.system_buffer = make_capture_buffer();
    state.running = std::make_shared<std::atomic<bool>>(false);
    state.transcript = std::make_shared<PoisonableMutex<std::string>>();
    // Captures still held after a run that failed without a stop.
    stop_capture(state.system_capture);
    stop_capture(state.mic_capture);
    state.mic_buffer.reset();

    emit_pipeline_status(app, "loading", "Checking speech recognition model...");
    auto model_path = locate_model(state, app, model_index, cancelled);
    if (!model_path) return std::unexpected(model_path.error());

    CaptureHandle system;
    system.buffer = state.system_buffer;
    system.is_mic = false;
    auto rate = open_capture(state, system);
    if (!rate) {
        const std::string message = "Audio capture failed: " + rate.error();
        emit_pipeline_status(app, "error", message);
        return std::unexpected(message);
    }
    state.system_capture = std::move(system);
    state.running->store(true);
    pipeline_log("capture started: stream " + std::to_string(*rate) + " Hz (" +
                 (*rate == 16'000 ? "Windows resampling" : "built-in resampler") + ")");

    if (include_mic) {
        CaptureHandle mic;
        mic.buffer = make_capture_buffer();
        mic.is_mic = true;
        auto mic_rate = open_capture(state, mic);
        if (mic_rate) {
            pipeline_log("microphone capture started: stream " + std::to_string(*mic_rate) + " Hz");
            state.mic_buffer = mic.buffer;
            state.mic_capture = std::move(mic);
            emit_mic_status(app, "running", "Also transcribing your microphone");
        } else {
            pipeline_log("microphone capture failed: " + mic_rate.error());
            emit_mic_status(app, "error", mic_rate.error());
        }
    }

    ProcessingContext context{
        .app = &app,
        .model_path = std::move(*model_path),
        .vocab = first_characters(vocab.value_or(""), kVocabCharacters),
        .running = state.running,
        .system_buffer = state.system_buffer,
        .transcript = state.transcript,
        .mic_buffer = state.mic_buffer,
        .stream_rate = *rate,
        .model_index = model_index,
    };
    auto end = std::make_shared<ProcessingEnd>();
    state.processing_end = end;
    auto work = [context = std::move(context), load = state.services.load_recognizer,
                 clock = state.services.clock, end] {
        // Marked however the thread ends, a panic included.
        struct MarkEnd {
            ProcessingEnd& end;
            ~MarkEnd() { end.mark_ended(); }
        } mark{*end};
        run_processing_thread(context, load, *clock);
    };
    if (state.services.start_thread) {
        state.services.start_thread(std::move(work));
    } else {
        spawn_thread(std::move(work)).detach();
    }
    return {};
}

void stop_pipeline(PipelineState& state) {
    pipeline_log("stop requested");
    state.running->store(false);
    stop_capture(state.system_capture);
    stop_capture(state.mic_capture);
    empty_buffer(*state.system_buffer);
    if (state.mic_buffer) {
        empty_buffer(*state.mic_buffer);
        state.mic_buffer.reset();
    }
    // The processing thread ends on its own: at once, or after the final
    // recognition it has under way, whose line it still emits. The stop does
    // not wait for it; the next start does.
}

}  // namespace ostrel
