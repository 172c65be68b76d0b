// The application's start-up, second launch and shut-down, seen from outside.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <regex>
#include <set>

#include "app_fixture.hpp"
#include "build_settings.hpp"
#include "support/process_tree.hpp"
#include "support/temp_data_home.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSeparator = [] {
    std::string s;
    for (int i = 0; i < 29; ++i) s += "\xE2\x94\x80";
    return s;
}();

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
    std::string map_state;
};

Geometry parse_xwininfo(const std::string& text) {
    Geometry g;
    std::smatch m;
    auto number = [&](const char* pattern) {
        return std::regex_search(text, m, std::regex(pattern)) ? std::stoi(m[1]) : -1;
    };
    g.x = number(R"(Absolute upper-left X:\s+(-?\d+))");
    g.y = number(R"(Absolute upper-left Y:\s+(-?\d+))");
    g.width = number(R"(Width:\s+(\d+))");
    g.height = number(R"(Height:\s+(\d+))");
    if (std::regex_search(text, m, std::regex(R"(Map State:\s+(\w+))"))) g.map_state = m[1];
    return g;
}

// The screen's pixels under a rectangle, as 8-bit RGB rows.
std::vector<unsigned char> grab_screen(const std::string& display_name, const Geometry& area) {
    std::vector<unsigned char> rgb;
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return rgb;
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y,
                              static_cast<unsigned>(area.width), static_cast<unsigned>(area.height),
                              AllPlanes, ZPixmap);
    if (image != nullptr) {
        rgb.reserve(static_cast<std::size_t>(area.width * area.height * 3));
        for (int y = 0; y < area.height; ++y) {
            for (int x = 0; x < area.width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                rgb.push_back(static_cast<unsigned char>((pixel >> 16) & 0xff));
                rgb.push_back(static_cast<unsigned char>((pixel >> 8) & 0xff));
                rgb.push_back(static_cast<unsigned char>(pixel & 0xff));
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return rgb;
}

bool save_png(const std::vector<unsigned char>& rgb, int width, int height, const fs::path& file) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width,
                                                 height, width * 3, nullptr, nullptr);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    if (error != nullptr) g_error_free(error);
    g_object_unref(pixbuf);
    return saved;
}

std::array<int, 3> pixel(const std::vector<unsigned char>& rgb, int width, int x, int y) {
    const std::size_t at = static_cast<std::size_t>((y * width + x) * 3);
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

class StartUp : public AppTest {};

TEST_F(StartUp, FirstStartOpensTheFramelessWindowAndWritesTheLog) {
    ASSERT_FALSE(fs::exists(app_dir_));  // first start of all
    // Started as a user starts it: this test program's own OpenMP setting
    // stays out of its environment, so the program chooses its waiting.
    extra_environment_["GOMP_SPINCOUNT"] = std::nullopt;
    extra_environment_["OMP_WAIT_POLICY"] = std::nullopt;
    auto app = launch(OSTREL_APP_BINARY);
    ASSERT_NE(app, nullptr);
    auto window = wait_for_window(60s);
    ASSERT_TRUE(window.has_value()) << "no window appeared";
    ASSERT_TRUE(wait_for_log("Ready", 30s));

    // A process list (ps, top, pgrep) shows the program under its own name.
    EXPECT_EQ(process_name(app->pid()), fs::path(OSTREL_APP_BINARY).filename().string());

    const auto messages = log_messages();
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0], kSeparator);
    EXPECT_EQ(messages[1], "App started v1.0.0");
    EXPECT_EQ(messages[2], "Configuring...");
    EXPECT_EQ(messages[3], "Ready");

    const std::string id = std::to_string(*window);
    const Geometry geometry = parse_xwininfo(tool({"xwininfo", "-id", id}));
    EXPECT_EQ(geometry.width, 400);
    EXPECT_EQ(geometry.height, 650);
    EXPECT_EQ(geometry.map_state, "IsViewable");
    // No system frame: decorations off, and the window manager adds none.
    EXPECT_NE(tool({"xprop", "-id", id, "_MOTIF_WM_HINTS"}).find("= 0x2, 0x0, 0x0"),
              std::string::npos);
    EXPECT_NE(tool({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}).find("= 0, 0, 0, 0"),
              std::string::npos);
    EXPECT_NE(tool({"xprop", "-id", id, "WM_NORMAL_HINTS"}).find("minimum size: 320 by 400"),
              std::string::npos);
    // An RGBA visual, so the desktop can show through.
    EXPECT_NE(tool({"xwininfo", "-id", id}).find("Depth: 32"), std::string::npos);

    // The page runs and reaches the log through the bridge: its connection
    // check names the built-in server.
    EXPECT_TRUE(wait_for_log(
        std::string("[JS] SERVER_URL (JS) = ") + build_settings::server_base_url, 30s));
    EXPECT_TRUE(wait_for_log("[JS] Health ping starting...", 30s));
    // The screenshot: wait until the page has painted more than a flat area.
    std::vector<unsigned char> rgb;
    const bool painted = wait_until(
        [&] {
            rgb = grab_screen(server_->display(), geometry);
            std::set<std::array<int, 3>> colours;
            for (int y = 0; y < geometry.height; y += 5) {
                for (int x = 0; x < geometry.width; x += 5) {
                    colours.insert(pixel(rgb, geometry.width, x, y));
                }
            }
            return colours.size() > 8;
        },
        30s, 250ms);
    const fs::path shot = fs::path(OSTREL_TEST_BINARY_DIR) / "e2e-overlay-window.png";
    ASSERT_TRUE(save_png(rgb, geometry.width, geometry.height, shot));
    ASSERT_TRUE(painted) << "the page never painted; see " << shot;
    // Nothing painted by the page is taken for the desktop: the header bar
    // (top) and the body differ from the black of an unpainted window.
    EXPECT_NE(pixel(rgb, geometry.width, 200, 8), (std::array<int, 3>{0, 0, 0}));
    EXPECT_NE(pixel(rgb, geometry.width, 200, 400), (std::array<int, 3>{0, 0, 0}));
}

TEST_F(StartUp, SecondLaunchHandsOverAndRestoresTheMinimisedWindow) {
    auto first = launch(OSTREL_APP_BINARY);
    auto window = wait_for_window(60s);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(wait_for_log("Ready", 30s));
    // The page applies its stealth setting once it runs (off here, which
    // puts the window's settings back); minimise after that.
    ASSERT_TRUE(wait_for_log("Display mode changed", 30s));
    const std::string id = std::to_string(*window);

    tool({"xdotool", "windowminimize", "--sync", id});
    ASSERT_NE(tool({"xprop", "-id", id, "WM_STATE"}).find("Iconic"), std::string::npos);

    auto second = launch(OSTREL_APP_BINARY, {"--from-second-launch"});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->wait(60s), 0);

    EXPECT_TRUE(wait_until(
        [&] {
            return tool({"xprop", "-id", id, "WM_STATE"}).find("Normal") != std::string::npos;
        },
        10s));
    EXPECT_EQ(parse_xwininfo(tool({"xwininfo", "-id", id})).map_state, "IsViewable");
    EXPECT_TRUE(wait_until(
        [&] {
            return tool({"xdotool", "getactivewindow"}).find(id) != std::string::npos;
        },
        10s));
    EXPECT_TRUE(first->running());
    EXPECT_EQ(visible_windows().size(), 1u);

    const auto messages = log_messages();
    EXPECT_EQ(count(messages, kSeparator), 2);
    EXPECT_EQ(count(messages, "App started v1.0.0"), 2);
    EXPECT_EQ(count(messages, "Configuring..."), 1);
    EXPECT_EQ(count(messages, "Ready"), 1);
}

TEST_F(StartUp, ClosingTheWindowEndsTheProcess) {
    auto app = launch(OSTREL_APP_BINARY);
    auto window = wait_for_window(60s);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(wait_for_log("Ready", 30s));
    ASSERT_TRUE(fs::exists(runtime_dir_ / "com.harrowmint.ostrel.sock"));

    // The window manager's close (Alt+F4 in openbox) asks the window to close.
    tool({"xdotool", "windowactivate", "--sync", std::to_string(*window)});
    tool({"xdotool", "key", "alt+F4"});
    EXPECT_EQ(app->wait(30s), 0);
    // The next start finds no running instance.
    EXPECT_FALSE(fs::exists(runtime_dir_ / "com.harrowmint.ostrel.sock"));
}

// Without a runtime folder, a name in /tmp could be taken by any other user
// before this user's first start. Such a folder (here one of another user,
// open to all) neither stops the application nor keeps a second launch from
// finding the first.
TEST_F(StartUp, WithoutARuntimeFolderAFolderOfAnotherUserInTmpDoesNotStopTheStart) {
    const fs::path taken = "/tmp/com.harrowmint.ostrel-" + std::to_string(::getuid());
    // A folder of that name from elsewhere is put back afterwards.
    struct Taken {
        fs::path path;
        fs::path aside;
        ~Taken() {
            std::error_code ec;
            fs::remove_all(path, ec);
            if (!aside.empty()) fs::rename(aside, path, ec);
        }
    } restore{taken, {}};
    if (fs::exists(fs::symlink_status(taken))) {
        restore.aside = taken.string() + ".aside-" + std::to_string(::getpid());
        fs::rename(taken, restore.aside);
    }
    ASSERT_TRUE(fs::create_directory(taken));
    ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    }
    extra_environment_["XDG_RUNTIME_DIR"] = std::nullopt;

    auto first = launch(OSTREL_APP_BINARY);
    ASSERT_NE(first, nullptr);
    auto window = wait_for_window(60s);
    ASSERT_TRUE(window.has_value()) << "no window appeared";
    ASSERT_TRUE(wait_for_log("Ready", 30s));
    const fs::path folder = root_ / "home" / ".cache" / "com.harrowmint.ostrel";
    EXPECT_EQ(count(log_messages(),
                    "No runtime folder (XDG_RUNTIME_DIR is not set): the single-instance socket "
                    "is in " +
                        folder.string()),
              1);
    EXPECT_TRUE(fs::exists(folder / "com.harrowmint.ostrel.sock"));

    auto second = launch(OSTREL_APP_BINARY, {"--from-second-launch"});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->wait(60s), 0);
    EXPECT_TRUE(first->running());
    EXPECT_EQ(visible_windows().size(), 1u);
    const auto messages = log_messages();
    EXPECT_EQ(count(messages, "App started v1.0.0"), 2);
    EXPECT_EQ(count(messages, "Ready"), 1);
    for (const auto& message : messages) EXPECT_FALSE(message.starts_with("CRASH")) << message;
    EXPECT_FALSE(fs::exists(app_dir_ / "logs" / "CRASH.txt"));
    // The other user's folder is left as it was, and empty.
    struct stat info {};
    ASSERT_EQ(::stat(taken.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0777u);
    EXPECT_TRUE(fs::is_empty(taken));

    tool({"xdotool", "windowactivate", "--sync", std::to_string(*window)});
    tool({"xdotool", "key", "alt+F4"});
    EXPECT_EQ(first->wait(30s), 0);
    EXPECT_FALSE(fs::exists(folder / "com.harrowmint.ostrel.sock"));
}

TEST_F(StartUp, WithoutADisplayTheApplicationCannotBeBuilt) {
    auto env = environment();
    env["DISPLAY"] = std::nullopt;
    auto app = ChildProcess::start({OSTREL_APP_BINARY}, env, output_file_);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->wait(60s), 101);
    const auto messages = log_messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1], "App started v1.0.0");
    EXPECT_EQ(messages[2],
              "CRASH: Error running Ostrel: failed to initialize GTK: cannot open the display");
    EXPECT_TRUE(fs::exists(app_dir_ / "logs" / "CRASH.txt"));
}

TEST_F(StartUp, FailingContextCreationExitsWith101AndReportsTheCrash) {
    auto app = launch(OSTREL_FAILING_APP_BINARY);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->wait(60s), 101);

    const auto messages = log_messages();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], kSeparator);
    EXPECT_EQ(messages[1], "App started v1.0.0");
    EXPECT_EQ(messages[2], "CRASH: application context creation failed (test hook)");
    EXPECT_EQ(count(messages, "Configuring..."), 0);

    const std::string crash = read_file(app_dir_ / "logs" / "CRASH.txt");
    EXPECT_TRUE(crash.starts_with("Ostrel stopped unexpectedly at ")) << crash;
    EXPECT_NE(crash.find("\n\nError: application context creation failed (test hook)\n\n"),
              std::string::npos)
        << crash;
    EXPECT_NE(read_file(output_file_)
                  .find("the generated application context panicked during its creation"),
              std::string::npos);
    EXPECT_TRUE(visible_windows().empty());
}

}  // namespace
}  // namespace ostrel::testing
