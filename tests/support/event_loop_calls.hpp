#pragma once
// Command calls dispatched as the shell's event loop dispatches them, each on
// a thread standing in for the loop: the loop is free again as soon as
// invoke_handler returns, whatever the body still has to do. Tests see
// whether a call held the loop, and its answer.

#include <chrono>
#include <deque>
#include <future>
#include <string>
#include <thread>

#include "main/dispatcher.hpp"
#include "support/recording_responder.hpp"

namespace ostrel::testing {

struct LoopCall {
    RecordingResponder recorder;
    std::promise<void> dispatched;
    std::future<void> returned = dispatched.get_future();
    std::thread loop;

    // Whether invoke_handler returned within the (patient) timeout: the
    // event loop was free to go on.
    bool loop_free(std::chrono::milliseconds timeout) const;
};

class EventLoopCalls {
public:
    explicit EventLoopCalls(ManagedStates& states, AppHandle* app = nullptr)
        : states_(states), app_(app) {}
    // Joins every loop thread, then waits up to a minute for each answer, so
    // that nothing a call left queued outlives the states. Set what held a
    // body back free before this runs.
    ~EventLoopCalls();
    EventLoopCalls(const EventLoopCalls&) = delete;
    EventLoopCalls& operator=(const EventLoopCalls&) = delete;

    LoopCall& dispatch(const std::string& name, Json args = Json::object());

private:
    ManagedStates& states_;
    AppHandle* app_;
    std::deque<LoopCall> calls_;
};

}  // namespace ostrel::testing
