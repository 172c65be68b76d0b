#pragma once
// The transcription pipeline's shared record, kept by the shell as managed
// state behind the pipeline mutex.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "main/poisonable_mutex.hpp"

namespace ostrel {

struct PipelineState {
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<PoisonableMutex<std::string>> transcript =
        std::make_shared<PoisonableMutex<std::string>>();

    // A copy of the full transcript; "" when its mutex is poisoned.
    std::string transcript_text() const;
};

using PipelineMutex = PoisonableMutex<PipelineState>;

}  // namespace ostrel
