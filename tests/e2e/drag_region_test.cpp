// The page's drag regions on the frameless window: pressing the header and
// moving the pointer moves the window, a double click maximizes and restores
// it, and controls inside a region keep their presses. Real pointer input
// through the X server, with a window manager.

#include <regex>
#include <thread>

#include "app_fixture.hpp"
#include "webdriver_client.hpp"

namespace ostrel::testing {
namespace {

using namespace std::chrono_literals;

struct Position {
    int x = 0, y = 0;
    bool operator==(const Position&) const = default;
};

class DragRegion : public DrivenAppTest {
protected:
    void SetUp() override {
        DrivenAppTest::SetUp();
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFailure()) return;
        ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
        auto window = wait_for_window(30s);
        ASSERT_TRUE(window.has_value());
        id_ = std::to_string(*window);
        // The page's header is a drag region.
        ASSERT_TRUE(wait_until(
            [&] { return session_->find("//*[@data-ostrel-drag-region]").has_value(); }, 30s));
        tool({"xdotool", "windowactivate", "--sync", id_});
    }

    Position position() {
        const std::string info = tool({"xwininfo", "-id", id_});
        std::smatch x, y;
        std::regex_search(info, x, std::regex(R"(Absolute upper-left X:\s+(-?\d+))"));
        std::regex_search(info, y, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))"));
        return {x.empty() ? -1 : std::stoi(x[1]), y.empty() ? -1 : std::stoi(y[1])};
    }

    bool maximized() {
        return tool({"xprop", "-id", id_, "_NET_WM_STATE"}).find("_NET_WM_STATE_MAXIMIZED_VERT") !=
               std::string::npos;
    }

    // Presses the primary button at (x, y) of the window, moves the pointer by
    // (dx, dy) in steps and lets go.
    void drag(int x, int y, int dx, int dy) {
        tool({"xdotool", "mousemove", "--window", id_, std::to_string(x), std::to_string(y)});
        tool({"xdotool", "mousedown", "1"});
        std::this_thread::sleep_for(200ms);
        for (int step = 1; step <= 5; ++step) {
            tool({"xdotool", "mousemove_relative", "--", std::to_string(dx / 5),
                  std::to_string(dy / 5)});
            std::this_thread::sleep_for(50ms);
        }
        tool({"xdotool", "mouseup", "1"});
    }

    std::string id_;
};

TEST_F(DragRegion, PressingTheHeaderMovesTheWindow) {
    const Position before = position();
    drag(60, 20, 150, 100);
    // The window follows the pointer from the first move on (the first step
    // of 30 × 20 px starts the drag).
    EXPECT_TRUE(wait_until(
        [&] {
            const Position now = position();
            return now.x >= before.x + 120 && now.x <= before.x + 150 && now.y >= before.y + 80 &&
                   now.y <= before.y + 100;
        },
        10s))
        << "from " << before.x << "," << before.y << " to " << position().x << "," << position().y;
}

TEST_F(DragRegion, DoubleClickingTheHeaderMaximizesAndRestores) {
    ASSERT_FALSE(maximized());
    tool({"xdotool", "mousemove", "--window", id_, "60", "20"});
    tool({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(wait_until([&] { return maximized(); }, 10s));
    // A click soon after would count as the double click's third.
    std::this_thread::sleep_for(1500ms);
    // Maximized, the header is still at the window's top.
    tool({"xdotool", "mousemove", "--window", id_, "60", "20"});
    tool({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(wait_until([&] { return !maximized(); }, 10s));
}

TEST_F(DragRegion, ControlsInsideARegionKeepTheirPresses) {
    // A region of the page's own kind, with a button and a field inside.
    ASSERT_TRUE(session_->execute(R"JS(
        const region = document.createElement('div');
        region.setAttribute('data-ostrel-drag-region', '');
        region.style.cssText = 'position:fixed;left:0;top:300px;width:400px;height:60px;' +
            'z-index:99999;background:#888';
        region.innerHTML = '<button id="inside" style="position:absolute;left:300px;top:10px;' +
            'width:80px;height:40px"><span>Press</span></button>' +
            '<input id="field" style="position:absolute;left:150px;top:10px;width:100px;height:40px">';
        window.__pressed = 0;
        region.querySelector('#inside').addEventListener('click', () => window.__pressed++);
        document.body.appendChild(region);
        return true;
    )JS"));
    const Position before = position();
    // A click on the button is the button's.
    tool({"xdotool", "mousemove", "--window", id_, "340", "330"});
    tool({"xdotool", "click", "1"});
    EXPECT_TRUE(wait_until(
        [&] {
            auto pressed = session_->execute("return window.__pressed;");
            return pressed && *pressed == Json(1);
        },
        10s));
    // Pressing and moving from the button or the field moves nothing.
    drag(340, 330, 120, 80);
    drag(200, 330, 120, 80);
    std::this_thread::sleep_for(patient(500ms));
    EXPECT_EQ(position(), before);
    // The region itself around them still drags.
    drag(50, 330, 120, 80);
    EXPECT_TRUE(wait_until([&] { return position().x >= before.x + 96; }, 10s));
}

}  // namespace
}  // namespace ostrel::testing
