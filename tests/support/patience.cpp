#include "support/patience.hpp"

#include <cstdlib>

namespace ostrel::testing {

namespace {

double time_scale() {
    const char* text = std::getenv("OSTREL_TEST_TIME_SCALE");
    if (text == nullptr) return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    // A value that is no number of at least 1 would shorten waits or end
    // them at once: ignored.
    if (end == text || *end != '\0' || !(scale >= 1.0) || scale > 1000.0) return 1.0;
    return scale;
}

}  // namespace

std::chrono::milliseconds patient(std::chrono::milliseconds timeout) {
    static const double scale = time_scale();
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(static_cast<double>(timeout.count()) * scale));
}

}  // namespace ostrel::testing
