#pragma once
// An application handle for pipeline tests: records every event it is asked to
// emit (from any thread) and resolves the resource folder to a chosen path.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/app_handle.hpp"

namespace ostrel::testing {

struct RecordedEvent {
    std::string name;
    Json payload;
};

class RecordingAppHandle : public AppHandle {
public:
    // The resource folder the handle answers; none unless set.
    std::optional<std::filesystem::path> resources;
    // When set, emit throws after recording (an emission that fails).
    bool fail_emit = false;

    void emit(std::string_view event, const Json& payload) override;
    WindowHandle* get_window(std::string_view) override { return nullptr; }
    std::optional<std::filesystem::path> resource_dir() override { return resources; }
    GlobalShortcuts& global_shortcuts() override;

    // A copy of the events so far, in emission order.
    std::vector<RecordedEvent> events() const;
    // The events with this name.
    std::vector<Json> payloads(const std::string& name) const;
    // "name {json}" per event, handy for comparing sequences.
    std::vector<std::string> event_lines() const;
    // Waits until the events satisfy the predicate; false on timeout.
    bool wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds timeout) const;
    // Waits for an event with this name and, when status is not empty, this
    // payload status; false on timeout.
    bool wait_for_event(const std::string& name, const std::string& status,
                        std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RecordedEvent> events_;
};

}  // namespace ostrel::testing
