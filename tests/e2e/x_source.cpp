/*
 * Runs the X source fixture program as a child process and reports what it prints. start launches
 * it with a mode and text, sending its output to a per-mode file in the given folder, then polls
 * that file until a "ready <id>" line appears and keeps the id as the window. wait_for and output
 * reread the whole file on every call, so they see lines printed at any time since start.
 */
#include "x_source.hpp"

#include <sstream>

#include "support/temp_data_home.hpp"

namespace ostrel::testing {

using namespace std::chrono_literals;

std::unique_ptr<XSource> XSource::start(const Environment& environment,
                                        const std::filesystem::path& folder,
                                        const std::string& mode, const std::string& text) {
    auto source = std::unique_ptr<XSource>(new XSource);
    // The file name includes the mode, so a drag source and a clipboard source in one folder keep
    // separate output.
    source->output_ = folder / ("x-source-" + mode + ".txt");
    source->process_ =
        ChildProcess::start({OSTREL_X_SOURCE_BINARY, mode, text}, environment, source->output_);
    EXPECT_NE(source->process_, nullptr);
    // A failed start is recorded by the EXPECT above, and the caller gets null and must check for
    // it.
    if (source->process_ == nullptr) return nullptr;
    std::string id;
    const bool ready = wait_until(
        [&] {
            std::istringstream lines(source->output());
            for (std::string line; std::getline(lines, line);) {
                if (line.starts_with("ready ")) {
                    // Drops the six characters of "ready ", so "ready 4194305" leaves "4194305".
                    id = line.substr(6);
                    return true;
                }
            }
            return false;
        },
        30s, 50ms);
    EXPECT_TRUE(ready) << source->output();
    if (!ready) return nullptr;
    source->window_ = id;
    return source;
}

bool XSource::wait_for(const std::string& line, std::chrono::milliseconds timeout) const {
    return wait_until(
        [&] {
            std::istringstream lines(output());
            for (std::string seen; std::getline(lines, seen);) {
                // Only a whole line that is equal to the argument counts. A line that merely
                // starts with it does not.
                if (seen == line) return true;
            }
            return false;
        },
        timeout, 50ms);
}

std::string XSource::output() const {
    return read_file(output_);
}

}  // namespace ostrel::testing
