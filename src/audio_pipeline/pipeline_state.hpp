#pragma once
// The transcription pipeline's shared record, kept by the shell as managed
// state behind the pipeline mutex. Only the pipeline commands take that mutex;
// the capture and processing threads hold shares of the objects inside.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "audio_capture/capture_buffer.hpp"
#include "audio_capture/capture_handle.hpp"
#include "audio_pipeline/pipeline_services.hpp"
#include "audio_pipeline/processing_end.hpp"
#include "main/poisonable_mutex.hpp"

namespace ostrel {

struct PipelineState {
    // The microphone's buffer of the current run; null without the microphone.
    SharedCaptureBuffer mic_buffer;
    // The system-sound buffer; every start replaces it.
    SharedCaptureBuffer system_buffer = make_capture_buffer();
    // Set from the start of the system capture until a stop, a system capture
    // failure or an engine failure; every start replaces it.
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    // The full transcript of the run (final lines joined by one blank); every
    // start replaces it.
    std::shared_ptr<PoisonableMutex<std::string>> transcript =
        std::make_shared<PoisonableMutex<std::string>>();
    std::optional<CaptureHandle> system_capture;
    std::optional<CaptureHandle> mic_capture;
    // The end of the latest run's processing thread; null before the first
    // start that got that far.
    std::shared_ptr<ProcessingEnd> processing_end;

    // How the pipeline reaches the audio system, the engine and the clock.
    PipelineServices services;

    PipelineState() = default;
    explicit PipelineState(PipelineServices with) : services(std::move(with)) {}

    // A copy of the full transcript; "" when its mutex is poisoned.
    std::string transcript_text() const;
};

using PipelineMutex = PoisonableMutex<PipelineState>;

}  // namespace ostrel
