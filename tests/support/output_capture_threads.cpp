/*
 * Polls the count of running output capture threads every millisecond until it reaches zero,
 * giving up at a deadline that patient stretches.
 */
#include "support/output_capture_threads.hpp"

#include <thread>

#include "audio/output_capture.hpp"
#include "support/patience.hpp"

namespace ostrel::testing {

bool capture_threads_end_within(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + patient(bound);
    while (running_output_capture_threads() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace ostrel::testing
