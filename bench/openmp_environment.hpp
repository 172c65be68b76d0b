#pragma once
// The environment for a measured program: this process's own without the
// OpenMP runtime's wait settings, plus the entries the benchmark names, so
// each program waits exactly as the benchmark says.

#include <string>
#include <vector>

extern char** environ;

namespace ostrel::bench {

// The runtime's own spin count when neither OMP_WAIT_POLICY nor
// GOMP_SPINCOUNT is set: how the engine waited before it chose for itself.
inline constexpr const char* kRuntimeDefaultSpin = "GOMP_SPINCOUNT=300000";

inline std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("OMP_WAIT_POLICY=", 0) == 0 || text.rfind("GOMP_SPINCOUNT=", 0) == 0)
            continue;
        entries.push_back(text);
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

}  // namespace ostrel::bench
