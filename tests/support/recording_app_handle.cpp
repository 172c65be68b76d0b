/*
 * Records each event the code under test emits into a list guarded by one mutex, and wakes waiters
 * through a condition variable after each append. A test thread can then block until the events
 * match a predicate. The readers copy the list under the lock and filter the copy. The waits run
 * their predicate on the live list while they hold the lock.
 */
#include "support/recording_app_handle.hpp"

#include <stdexcept>

#include "support/patience.hpp"

namespace ostrel::testing {
namespace {

class NoShortcuts : public GlobalShortcuts {
public:
    Status register_shortcut(const Shortcut&, ShortcutHandler) override {
        return std::unexpected("no global shortcuts in this test");
    }
    Status unregister_all() override { return {}; }
};

}  // namespace

void RecordingAppHandle::emit(std::string_view event, const Json& payload) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(RecordedEvent{std::string(event), payload});
    }
    // The event is stored and waiters are woken before the optional throw, so a failed emission
    // still shows in events() and can end a wait.
    changed_.notify_all();
    if (fail_emit) throw std::runtime_error("the page is gone");
}

GlobalShortcuts& RecordingAppHandle::global_shortcuts() {
    // A single function-local instance, shared by every handle.
    static NoShortcuts shortcuts;
    return shortcuts;
}

std::vector<RecordedEvent> RecordingAppHandle::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<Json> RecordingAppHandle::payloads(const std::string& name) const {
    std::vector<Json> found;
    for (const auto& event : events()) {
        if (event.name == name) found.push_back(event.payload);
    }
    return found;
}

std::vector<std::string> RecordingAppHandle::event_lines() const {
    std::vector<std::string> lines;
    for (const auto& event : events()) lines.push_back(event.name + " " + event.payload.dump());
    return lines;
}

bool RecordingAppHandle::wait_for(
    const std::function<bool(const std::vector<RecordedEvent>&)>& done,
    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate runs under the lock on every wake and once before the first sleep. An event
    // emitted before the wait began still satisfies it. The timeout passes through patient()
    // before it is used.
    return changed_.wait_for(lock, patient(timeout), [&] { return done(events_); });
}

bool RecordingAppHandle::wait_for_event(const std::string& name, const std::string& status,
                                        std::chrono::milliseconds timeout) const {
    return wait_for(
        [&](const std::vector<RecordedEvent>& events) {
            for (const auto& event : events) {
                if (event.name == name &&
                    (status.empty() || event.payload.value("status", "") == status)) {
                    return true;
                }
            }
            return false;
        },
        timeout);
}

}  // namespace ostrel::testing
