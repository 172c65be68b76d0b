/*
 * A one-shot flag guarded by a mutex: mark_ended sets it and wakes every waiter, and wait blocks
 * until it is set.
 */
#include "audio_pipeline/processing_end.hpp"

namespace ostrel {

void ProcessingEnd::mark_ended() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    // The waiters are woken after the lock is released, so they can take it at once.
    changed_.notify_all();
}

void ProcessingEnd::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ended_; });
}

bool ProcessingEnd::ended() {
    std::lock_guard lock(mutex_);
    return ended_;
}

}  // namespace ostrel
