/*
 * Reads the run's transcript by copying it while its mutex is held.
 */
#include "audio_pipeline/pipeline_state.hpp"

namespace ostrel {

std::string PipelineState::transcript_text() const {
    auto guard = transcript->lock();
    if (guard.poisoned()) return "";
    return *guard;
}

}  // namespace ostrel
