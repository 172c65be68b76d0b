#pragma once
// The X client of tests/fixtures/x_source.cpp on the private display: a window
// that drags a link, or the owner of the clipboard.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app_fixture.hpp"

namespace ostrel::testing {

class XSource {
public:
    // mode "drag" or "clipboard"; waits until it is ready (a window on the
    // screen, or the clipboard taken). Fails the test when it cannot start.
    static std::unique_ptr<XSource> start(const Environment& environment,
                                          const std::filesystem::path& folder,
                                          const std::string& mode, const std::string& text);

    // Whether it has printed this line (see x_source.cpp), waiting up to timeout.
    bool wait_for(const std::string& line, std::chrono::milliseconds timeout) const;
    // The lines it has printed.
    std::string output() const;
    // Its window (drag mode), as xdotool takes it.
    const std::string& window() const { return window_; }

private:
    std::unique_ptr<ChildProcess> process_;
    std::filesystem::path output_;
    std::string window_;
};

}  // namespace ostrel::testing
