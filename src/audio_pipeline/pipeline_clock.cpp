/*
 * Implements the pipeline clock with std::chrono::steady_clock and a real sleep of the calling
 * thread.
 */
#include "audio_pipeline/pipeline_clock.hpp"

#include <thread>

namespace ostrel {

PipelineClock::time_point SteadyPipelineClock::now() {
    return std::chrono::steady_clock::now();
}

void SteadyPipelineClock::sleep_for(std::chrono::nanoseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace ostrel
