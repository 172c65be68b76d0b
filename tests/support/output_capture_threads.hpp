#pragma once
// Waiting for the output capture threads of the diagnostic capture to end.

#include <chrono>

namespace ostrel::testing {

// A capture thread polls its flag every 100 ms; this bounds the wait for it.
inline constexpr std::chrono::milliseconds kThreadEndBound{10000};

// Waits until every output capture thread has ended; false on timeout.
bool capture_threads_end_within(std::chrono::milliseconds bound);

}  // namespace ostrel::testing
