/*
 * Checks EventRegistry's bookkeeping of listeners and the helpers around it. listen returns a
 * nonzero id, listeners_for selects by event name and target in registration order, unlisten needs
 * the id together with its own event, and forget_window drops every listener of one window.
 * valid_event_name limits the characters of event names, and event_delivery_script builds the
 * script that hands a listener its JSON event.
 */
#include "shell/event_registry.hpp"

#include <gtest/gtest.h>

namespace ostrel::shell {
namespace {

// Keeps the order listeners_for returned, so the expectations check registration order as well as
// membership.
std::vector<std::uint64_t> handlers(const std::vector<EventListener>& listeners) {
    std::vector<std::uint64_t> out;
    for (const auto& l : listeners) out.push_back(l.handler);
    return out;
}

TEST(EventRegistry, EmitReachesTheListenersOfThatEvent) {
    EventRegistry registry;
    const auto a = registry.listen("transcript-update", std::nullopt, "overlay", 1);
    registry.listen("transcript-update", std::nullopt, "overlay", 2);
    registry.listen("pipeline-status", std::nullopt, "overlay", 3);
    EXPECT_NE(a, 0u);
    EXPECT_EQ(handlers(registry.listeners_for("transcript-update", std::nullopt)),
              (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(handlers(registry.listeners_for("pipeline-status", std::nullopt)),
              (std::vector<std::uint64_t>{3}));
    // An event nobody listens to yields an empty list.
    EXPECT_TRUE(registry.listeners_for("mic-status", std::nullopt).empty());

    EXPECT_TRUE(registry.unlisten("transcript-update", a));
    // An id already removed is not found a second time.
    EXPECT_FALSE(registry.unlisten("transcript-update", a));
    // The id must come with its own event.
    const auto b = registry.listen("mic-status", std::nullopt, "overlay", 4);
    EXPECT_FALSE(registry.unlisten("transcript-update", b));
    EXPECT_EQ(handlers(registry.listeners_for("transcript-update", std::nullopt)),
              (std::vector<std::uint64_t>{2}));
}

TEST(EventRegistry, TargetedEmitReachesThatTargetAndAnyTargetListeners) {
    EventRegistry registry;
    registry.listen("e", std::nullopt, "overlay", 1);
    registry.listen("e", std::string("overlay"), "overlay", 2);
    registry.listen("e", std::string("other"), "overlay", 3);
    // A targeted emit reaches listeners with no target (1) and those of that target (2), but not
    // those of another target (3).
    EXPECT_EQ(handlers(registry.listeners_for("e", std::string_view("overlay"))),
              (std::vector<std::uint64_t>{1, 2}));
    // An emit with no target reaches every listener of the event, whatever its target.
    EXPECT_EQ(handlers(registry.listeners_for("e", std::nullopt)),
              (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(EventRegistry, AReloadedPageLosesItsListeners) {
    EventRegistry registry;
    registry.listen("e", std::nullopt, "overlay", 1);
    registry.listen("e", std::nullopt, "second", 2);
    // Only the listeners registered from the window labelled "overlay" are dropped.
    registry.forget_window("overlay");
    EXPECT_EQ(handlers(registry.listeners_for("e", std::nullopt)), (std::vector<std::uint64_t>{2}));
}

TEST(EventRegistry, EventNames) {
    for (std::string_view good : {"transcript-update", "a/b:c_d", "X1"}) {
        EXPECT_TRUE(valid_event_name(good)) << good;
    }
    // Empty, space, dot, non-ASCII, quote and semicolon are all refused, while the good names show
    // that letters, digits, '-', '/', ':' and '_' pass.
    for (std::string_view bad : {"", "a b", "a.b", "é", "a\"b", "a;b"}) {
        EXPECT_FALSE(valid_event_name(bad)) << bad;
    }
}

TEST(EventRegistry, DeliveryScriptCarriesTheJsonPayload) {
    // The listener's id (7) goes into the event's "id" and its handler (42) into runCallback's
    // first argument.
    EventListener listener{7, "pipeline-status", std::nullopt, "overlay", 42};
    const std::string script =
        event_delivery_script(listener, Json{{"status", "running"}, {"message", "</script>\"'"}});
    // The guard on window.__OSTREL__ makes the script do nothing when that object is absent; the
    // payload's quote is escaped as JSON and "</script>" passes through as written.
    EXPECT_EQ(script,
              "window.__OSTREL__ && window.__OSTREL__.runCallback(42, "
              "{\"event\":\"pipeline-status\",\"id\":7,\"payload\":{\"status\":\"running\","
              "\"message\":\"</script>\\\"'\"}});");
}

}  // namespace
}  // namespace ostrel::shell
