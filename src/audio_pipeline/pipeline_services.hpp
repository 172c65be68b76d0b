#pragma once
// What the pipeline reaches outside itself: the audio system its captures open,
// the speech engine, the model repository, its clock and the way its
// processing thread starts. The application uses the real ones; tests swap in
// a scripted audio backend, a scripted recogniser or a loopback repository.

#include <functional>
#include <memory>

#include "audio_pipeline/pipeline_clock.hpp"
#include "audio_pipeline/speech_recognizer.hpp"
#include "platform/audio/audio_endpoint.hpp"
#include "stt_engine/model_download.hpp"

namespace ostrel {

struct PipelineServices {
    // The audio system of the captures; the system's own when null.
    std::shared_ptr<platform::AudioBackend> audio;
    // Loads the speech engine on the processing thread.
    RecognizerLoader load_recognizer = load_engine_recognizer;
    // Where a missing model file is downloaded from.
    ModelRepository model_repository;
    // The processing thread's clock.
    std::shared_ptr<PipelineClock> clock = std::make_shared<SteadyPipelineClock>();
    // Starts the processing thread with its work; when empty, a new thread that
    // nobody joins.
    std::function<void(std::function<void()>)> start_thread;
};

}  // namespace ostrel
