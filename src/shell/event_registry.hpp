#pragma once
// The page's event listeners: which page callback an event reaches.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/app_handle.hpp"

namespace ostrel::shell {

struct EventListener {
    std::uint32_t id = 0;  // the page unlistens with it
    std::string event;
    std::optional<std::string> target;  // the window label listened on; none: any target
    std::string window;                 // the window whose page listens
    std::uint64_t handler = 0;          // the page's callback id
};

class EventRegistry {
public:
    std::uint32_t listen(std::string event, std::optional<std::string> target, std::string window,
                         std::uint64_t handler);
    // False when no such listener exists.
    bool unlisten(std::string_view event, std::uint32_t id);
    // The listeners that an event sent to a target reaches; with no target,
    // every listener of the event.
    std::vector<EventListener> listeners_for(std::string_view event,
                                             std::optional<std::string_view> target) const;
    // Drops the listeners of a window's page (it is being replaced).
    void forget_window(std::string_view window);

private:
    std::uint32_t next_id_ = 1;
    std::vector<EventListener> listeners_;
};

// Event names may hold letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view event);

// The script that hands one event to a listener's page callback as
// {event, id, payload}.
std::string event_delivery_script(const EventListener& listener, const Json& payload);

}  // namespace ostrel::shell
