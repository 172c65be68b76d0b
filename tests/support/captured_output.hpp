#pragma once
// Sends the process's standard output or standard error to a temporary file
// while the object lives, so that a test can read what was written, also while
// other threads are still writing.

#include <chrono>
#include <string>
#include <string_view>

namespace ostrel::testing {

class CapturedOutput {
public:
    // fd: 1 (standard output) or 2 (standard error).
    explicit CapturedOutput(int fd);
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // Everything written so far.
    std::string text() const;
    // Waits until the text contains the needle; false on timeout.
    bool wait_for(std::string_view needle, std::chrono::milliseconds timeout) const;

private:
    int fd_;
    int saved_ = -1;
    std::string path_;
};

}  // namespace ostrel::testing
