#pragma once
// Starting and stopping a listening run of the transcription pipeline. Both
// run with the pipeline mutex held, on the pipeline commands' worker (never on
// the event loop).

#include <optional>
#include <string>

#include "audio_pipeline/pipeline_state.hpp"
#include "main/app_handle.hpp"
#include "stt_engine/model_download.hpp"
#include "stt_engine/model_files.hpp"

namespace ostrel {

// The most characters of the call context text handed to the processing thread.
inline constexpr std::size_t kVocabCharacters = 300;

// Waits for the previous run's processing thread to end, makes sure the model
// file is there (downloading it if needed), starts the
// system-sound capture and, when asked, the microphone capture, then the
// processing thread. Errors: "Pipeline already running", the model download's
// error ("Model download cancelled" once cancelled answers true),
// "Audio capture failed: {}". A microphone that cannot start is reported
// through mic-status and the run goes on without it.
Status start_pipeline(PipelineState& state, AppHandle& app, ModelIndex model_index,
                      const std::optional<std::string>& vocab, bool include_mic,
                      const DownloadCancelled& cancelled = {});

// Clears running, stops and joins the capture threads and empties the
// buffers; returns without waiting for the processing thread. A final line
// whose recognition is under way is still emitted by that thread afterwards,
// and the next start waits for it before it emits anything. The transcript
// stays until the next start. Never fails.
void stop_pipeline(PipelineState& state);

}  // namespace ostrel
