/*
 * Counts relay requests still owed an answer, so that shut-down can wait for them. track raises
 * the count under the mutex and wraps both of the responder's callbacks around one shared Flight.
 * The first answer, or the last copy of the responder going away, ends that flight exactly once,
 * lowering the count and waking waiters at zero. finish_relay_requests waits up to a limit and
 * logs how many remain.
 */
#include "main/requests_in_flight.hpp"

#include <atomic>
#include <memory>
#include <string>

#include "main/log.hpp"

namespace ostrel {

// One tracked request; its flight ends once, at the first answer or when the
// last copy of its responder goes.
struct Flight {
    explicit Flight(RequestsInFlight& requests) : owner(requests) {}
    // A responder dropped without ever answering still ends its flight, so the count cannot stay
    // raised.
    ~Flight() { end(); }
    Flight(const Flight&) = delete;
    Flight& operator=(const Flight&) = delete;

    void end() {
        // exchange makes every later call a no-op, so an answer followed by destruction lowers the
        // count only once.
        if (!ended.exchange(true)) owner.end();
    }

    RequestsInFlight& owner;
    std::atomic<bool> ended{false};
};

Responder RequestsInFlight::track(Responder responder) {
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    auto flight = std::make_shared<Flight>(*this);
    return Responder{
        [flight, resolve = std::move(responder.resolve)](Json value) {
            // The answer is passed on before the count drops, so a waiter woken at zero never
            // races an answer still being delivered.
            resolve(std::move(value));
            flight->end();
        },
        [flight, reject = std::move(responder.reject)](std::string error) {
            reject(std::move(error));
            flight->end();
        },
    };
}

void RequestsInFlight::end() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
}

std::size_t RequestsInFlight::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

bool RequestsInFlight::wait_until_idle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return count_ == 0; });
}

RequestsInFlight& relay_requests_in_flight() {
    // Never deleted, so it stays usable from on_exit and from threads still answering while static
    // objects are destroyed.
    static auto* requests = new RequestsInFlight;
    return *requests;
}

void finish_relay_requests(const RequestsInFlight& requests, std::chrono::milliseconds limit) {
    if (requests.wait_until_idle(limit)) return;
    // The count is read again because a request may have ended just after the wait timed out; zero
    // then logs nothing.
    const std::size_t left = requests.count();
    if (left == 0) return;
    log_line("Shutting down with " + std::to_string(left) +
             " relay request(s) still unanswered after " + std::to_string(limit.count()) + " ms");
}

}  // namespace ostrel
