#pragma once
// The time source of the processing thread: the monotonic clock and the pause
// between passes. Tests drive the loop with a clock of their own.

#include <chrono>

namespace ostrel {

class PipelineClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~PipelineClock() = default;
    virtual time_point now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// std::chrono::steady_clock and std::this_thread::sleep_for.
class SteadyPipelineClock final : public PipelineClock {
public:
    time_point now() override;
    void sleep_for(std::chrono::nanoseconds duration) override;
};

}  // namespace ostrel
