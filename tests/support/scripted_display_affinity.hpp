#pragma once
// A display-affinity layer for tests: told which affinities to accept, it
// records every request.

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/display_affinity.hpp"

namespace ostrel::testing {

class ScriptedDisplayAffinity : public platform::DisplayAffinity {
public:
    std::set<std::uint32_t> accepted{platform::WDA_NONE, platform::WDA_EXCLUDEFROMCAPTURE};
    std::vector<std::pair<std::uintptr_t, std::uint32_t>> calls;  // (window, affinity)
    // When set, each request is also written here as "display_affinity(0x11)",
    // so that it can be ordered among a window's requests.
    std::vector<std::string>* journal = nullptr;

    bool set_window_display_affinity(std::uintptr_t window, std::uint32_t affinity) override {
        calls.emplace_back(window, affinity);
        if (journal != nullptr) {
            char text[40];
            std::snprintf(text, sizeof text, "display_affinity(%#x)", affinity);
            journal->push_back(text);
        }
        return accepted.contains(affinity);
    }
};

}  // namespace ostrel::testing
