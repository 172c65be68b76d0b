#pragma once

#include <mutex>

namespace ostrel {

// Managed state of the diagnostic output-device capture.
struct AppState {
    std::mutex mutex;
    bool is_capturing = false;  // guarded by mutex
};

}  // namespace ostrel
