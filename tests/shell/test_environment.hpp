#pragma once
// Whether tests that need real desktop services must run: scripts/test.sh
// provides them (OSTREL_TEST_PULSE=1); elsewhere such tests skip.

#include <cstdlib>
#include <string>

namespace ostrel::testing {

inline bool desktop_services_required() {
    return std::getenv("OSTREL_TEST_PULSE") != nullptr;
}

}  // namespace ostrel::testing

// Skips the test when the services are optional, fails it when they are not.
#define OSTREL_REQUIRE_SERVICE(available, what)                                \
    do {                                                                       \
        if (!(available)) {                                                    \
            if (::ostrel::testing::desktop_services_required()) {              \
                FAIL() << (what) << " is missing";                             \
            }                                                                  \
            GTEST_SKIP() << (what) << " is missing (OSTREL_TEST_PULSE unset)"; \
        }                                                                      \
    } while (false)
