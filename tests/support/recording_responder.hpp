#pragma once
// A responder for command tests that records the one answer it gets.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "main/command_request.hpp"

namespace ostrel::testing {

struct Answer {
    bool resolved = false;
    Json value;         // when resolved
    std::string error;  // when rejected
    int calls = 0;      // how many times the responder was used
};

class RecordingResponder {
public:
    RecordingResponder() : shared_(std::make_shared<Shared>()) {}

    // A responder whose answers land here; may be answered from any thread.
    Responder responder() const;
    // Waits up to the timeout for the first answer.
    std::optional<Answer> wait(std::chrono::milliseconds timeout) const;
    // The answer so far, if any.
    std::optional<Answer> answer() const;

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        Answer answer;
    };
    std::shared_ptr<Shared> shared_;
};

// A request with JSON arguments and a recording responder.
CommandRequest make_request(const std::string& name, Json args, const RecordingResponder& recorder,
                            AppHandle* app = nullptr, WindowHandle* window = nullptr);

}  // namespace ostrel::testing
