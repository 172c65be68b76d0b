#pragma once
// The end of a run's processing thread, which the pipeline commands wait for:
// whatever the thread still emits (the final line whose recognition was under
// way at a stop) then reaches the page before the stop answers, and never
// after the next run has started.

#include <condition_variable>
#include <mutex>

namespace ostrel {

class ProcessingEnd {
public:
    // Called once by the processing thread, as its very last step.
    void mark_ended();
    // Blocks until the thread has ended.
    void wait();
    bool ended();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

}  // namespace ostrel
