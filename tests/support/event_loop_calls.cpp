/*
 * Runs each dispatched command call on its own thread, which calls invoke_handler and then fulfils
 * the call's promise, so loop_free can tell when the handler returned.
 */
#include "support/event_loop_calls.hpp"

#include <gtest/gtest.h>

#include "support/patience.hpp"

namespace ostrel::testing {

bool LoopCall::loop_free(std::chrono::milliseconds timeout) const {
    return returned.wait_for(patient(timeout)) == std::future_status::ready;
}

EventLoopCalls::~EventLoopCalls() {
    for (auto& call : calls_) call.loop.join();
    for (auto& call : calls_) (void)call.recorder.wait(std::chrono::seconds(60));
}

LoopCall& EventLoopCalls::dispatch(const std::string& name, Json args) {
    // A deque keeps element addresses stable on emplace_back, so the thread's pointer and the
    // returned reference stay valid.
    LoopCall* call = &calls_.emplace_back();
    call->loop = std::thread([this, call, name, args = std::move(args)] {
        EXPECT_TRUE(invoke_handler(make_request(name, args, call->recorder, app_), states_))
            << name;
        call->dispatched.set_value();
    });
    return *call;
}

}  // namespace ostrel::testing
