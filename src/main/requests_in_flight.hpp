#pragma once
// The page's requests that the program has taken on and not yet answered, so
// that shut-down can give them a moment to reach the server instead of
// dropping them with the process.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "main/command_request.hpp"

namespace ostrel {

// The longest shut-down waits for relay requests still in flight.
inline constexpr std::chrono::milliseconds kShutdownRelayWait{3000};

class RequestsInFlight {
public:
    // Counts a request as in flight and answers a responder that ends its
    // flight after it has answered, or when it is dropped without answering.
    Responder track(Responder responder);

    std::size_t count() const;
    // Waits until no request is in flight or limit has passed; true when
    // none is left.
    bool wait_until_idle(std::chrono::milliseconds limit) const;

private:
    friend struct Flight;
    void end();

    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    std::size_t count_ = 0;
};

// The relay commands' requests (api_request, admin_request). Never destroyed:
// answers may still arrive while the process ends.
RequestsInFlight& relay_requests_in_flight();

// The last step of shut-down: waits up to limit for the relay requests in
// flight, and logs how many were given up when some are still unanswered.
void finish_relay_requests(const RequestsInFlight& requests, std::chrono::milliseconds limit);

}  // namespace ostrel
