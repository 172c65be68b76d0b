#pragma once
// How long tests wait. Every wait of the test helpers is for an event and ends
// as soon as it happens; its timeout only bounds a test that has already
// failed. On a machine much slower than usual (a loaded CI runner, a
// sanitizer build under valgrind) OSTREL_TEST_TIME_SCALE stretches them all:
// a number of at least 1, read once; unset means 1.

#include <chrono>

namespace ostrel::testing {

// The timeout stretched by OSTREL_TEST_TIME_SCALE.
std::chrono::milliseconds patient(std::chrono::milliseconds timeout);

}  // namespace ostrel::testing
