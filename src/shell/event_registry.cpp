/*
 * Keeps the page's listeners in one vector in the order they were added, with ids counted up from
 * 1. unlisten and forget_window remove entries, listeners_for copies out those an event reaches,
 * and event_delivery_script turns one listener and a payload into script that calls the page's
 * callback.
 */
#include "shell/event_registry.hpp"

#include <algorithm>

#include "shell/bridge_script.hpp"

namespace ostrel::shell {

std::uint32_t EventRegistry::listen(std::string event, std::optional<std::string> target,
                                    std::string window, std::uint64_t handler) {
    const std::uint32_t id = next_id_++;
    listeners_.push_back({id, std::move(event), std::move(target), std::move(window), handler});
    return id;
}

bool EventRegistry::unlisten(std::string_view event, std::uint32_t id) {
    // Both the id and the event name must match, so an id passed with another event's name removes
    // nothing and returns false.
    auto it = std::find_if(listeners_.begin(), listeners_.end(),
                           [&](const EventListener& l) { return l.id == id && l.event == event; });
    if (it == listeners_.end()) return false;
    listeners_.erase(it);
    return true;
}

std::vector<EventListener> EventRegistry::listeners_for(
    std::string_view event, std::optional<std::string_view> target) const {
    std::vector<EventListener> out;
    for (const auto& listener : listeners_) {
        if (listener.event != event) continue;
        // Only two different labels exclude a listener: one on "main" misses a send to "settings"
        // but gets a send with no target.
        if (target && listener.target && *listener.target != *target) continue;
        out.push_back(listener);
    }
    return out;
}

void EventRegistry::forget_window(std::string_view window) {
    std::erase_if(listeners_, [&](const EventListener& l) { return l.window == window; });
}

bool valid_event_name(std::string_view event) {
    if (event.empty()) return false;
    return std::all_of(event.begin(), event.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

std::string event_delivery_script(const EventListener& listener, const Json& payload) {
    Json message = Json::object();
    message["event"] = listener.event;
    message["id"] = listener.id;
    message["payload"] = payload;
    const std::string global = "window." + std::string(kBridgeGlobal);
    // The "global &&" guard makes the script do nothing when the bridge is absent; the replace
    // handler puts a substitute character in place of invalid UTF-8 instead of throwing.
    return global + " && " + global + ".runCallback(" + std::to_string(listener.handler) + ", " +
           message.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
}

}  // namespace ostrel::shell
