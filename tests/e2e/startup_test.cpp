// The application's start-up, second launch and shut-down, seen from outside.

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <array>
#include <filesystem>
#include <regex>
#include <set>

#include "app_fixture.hpp"
#include "build_settings.hpp"
#include "support/foreign_entry.hpp"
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

// What stands where the single-instance socket would go.
enum class SocketObstacle {
    // No runtime folder, and a folder of another user, open to all, where a
    // name in /tmp would have been (one any user could take before this
    // user's first start): the socket is in the user's cache folder.
    folder_of_another_user_in_tmp,
    // No runtime folder, and in the place of the cache's folder for the
    // socket: a symbolic link, a regular file, a folder of another user.
    link_for_the_cache_folder,
    file_for_the_cache_folder,
    cache_folder_of_another_user,
    // No runtime folder and a home folder of 89 bytes: the socket's path is
    // longer than a socket address holds.
    long_home,
    // A runtime folder whose socket path is longer than an address holds.
    long_runtime_folder,
    // A runtime folder that does not exist yet: it is made, private.
    missing_runtime_folder,
    // Runtime folders that other users can reach, each with another user's
    // process listening on the socket's name there: a folder open to all, a
    // shared folder with the sticky bit (as /tmp is), a folder of another
    // user; and a link to a private folder of the user.
    runtime_folder_open_to_all,
    shared_sticky_runtime_folder,
    runtime_folder_of_another_user,
    link_for_the_runtime_folder,
};

// A listening socket at path, bound and listened on by a process of another
// user (nobody), as that user's own instance would. The test keeps a
// descriptor of the same socket, so it sees every connection that came in.
class ForeignListener {
public:
    explicit ForeignListener(const fs::path& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.string().size() >= sizeof(address.sun_path)) return;
        std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int ready[2];
        if (fd_ < 0 || ::pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const gid_t nobody = 65534;
            char done = 0;
            if (::setgroups(1, &nobody) == 0 && ::setresgid(nobody, nobody, nobody) == 0 &&
                ::setresuid(nobody, nobody, nobody) == 0 &&
                ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd_, 16) == 0) {
                done = 1;
            }
            (void)!::write(ready[1], &done, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char done = 0;
        listening_ = pid_ > 0 && ::read(ready[0], &done, 1) == 1 && done == 1;
        ::close(ready[0]);
    }
    ~ForeignListener() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    bool listening() const { return listening_; }
    // Whether a launch connected to it.
    bool reached() const {
        const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0) return false;
        ::close(connection);
        return true;
    }

private:
    int fd_ = -1;
    pid_t pid_ = -1;
    bool listening_ = false;
};

struct SocketPlaceCase {
    const char* name;
    SocketObstacle obstacle;
    // A safe place exists: a second launch hands over to the first.
    bool hands_over;
};

void PrintTo(const SocketPlaceCase& c, std::ostream* out) {
    *out << c.name;
}

class StartUpWhereTheSocketGoes : public AppTest,
                                  public ::testing::WithParamInterface<SocketPlaceCase> {};

// Whatever stands where the single-instance socket would go, the application
// starts and says in its log why a later launch cannot hand over (or where
// the socket is); a crash report is only for a crash. Where a safe place can
// be had, a second launch hands over and ends.
TEST_P(StartUpWhereTheSocketGoes, TheApplicationStartsAndTheLogSaysWhy) {
    const SocketPlaceCase& c = GetParam();
    const std::string id = "com.harrowmint.ostrel";
    const fs::path cache_folder = root_ / "home" / ".cache" / id;
    const fs::path elsewhere = root_ / "elsewhere";
    const std::string alone = "Starting without the single-instance hand-over: ";
    const std::string not_private =
        alone + "the folder " + cache_folder.string() + " is not a private folder of this user";
    const auto without_runtime_folder = [&](const fs::path& folder) {
        return "No runtime folder (XDG_RUNTIME_DIR is not set): the single-instance socket is "
               "in " +
               folder.string();
    };
    // A folder of that name in /tmp from elsewhere is put back afterwards.
    const fs::path taken = "/tmp/" + id + "-" + std::to_string(::getuid());
    struct Taken {
        fs::path path;
        fs::path aside;
        bool made = false;
        ~Taken() {
            if (!made) return;
            std::error_code ec;
            fs::remove_all(path, ec);
            if (!aside.empty()) fs::rename(aside, path, ec);
        }
    } restore{taken, {}};

    extra_environment_["XDG_RUNTIME_DIR"] = std::nullopt;
    fs::path socket;          // where the socket goes, when it can
    std::string log_message;  // what the log says about it
    const fs::path shared_runtime = root_ / "shared-runtime";
    const auto unsafe_runtime_folder = [&](const std::string& what) {
        return "Unsafe runtime folder (XDG_RUNTIME_DIR is " + shared_runtime.string() + ": " +
               what + "): the single-instance socket is in " + cache_folder.string();
    };
    // A runtime folder other users reach, where one of them listens.
    std::unique_ptr<ForeignListener> foreign;
    const auto shared_runtime_folder = [&](unsigned mode, bool give_away) {
        if (::getuid() != 0) GTEST_SKIP() << "only root can run a process of another user";
        // The other user reaches the folder through the test's own.
        ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
        fs::create_directory(shared_runtime);
        ASSERT_EQ(::chmod(shared_runtime.c_str(), mode), 0);
        if (give_away) {
            ASSERT_EQ(::chown(shared_runtime.c_str(), 65534, 65534), 0);
        }
        foreign = std::make_unique<ForeignListener>(shared_runtime / (id + ".sock"));
        ASSERT_TRUE(foreign->listening());
        extra_environment_["XDG_RUNTIME_DIR"] = shared_runtime.string();
        socket = cache_folder / (id + ".sock");
    };
    switch (c.obstacle) {
        case SocketObstacle::folder_of_another_user_in_tmp:
            if (fs::exists(fs::symlink_status(taken))) {
                restore.aside = taken.string() + ".aside-" + std::to_string(::getpid());
                fs::rename(taken, restore.aside);
            }
            restore.made = true;
            ASSERT_TRUE(fs::create_directory(taken));
            ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
            if (::getuid() == 0) {
                ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
            }
            socket = cache_folder / (id + ".sock");
            log_message = without_runtime_folder(cache_folder);
            break;
        case SocketObstacle::link_for_the_cache_folder:
            fs::create_directories(elsewhere);
            fs::create_directories(cache_folder.parent_path());
            fs::create_directory_symlink(elsewhere, cache_folder);
            log_message = not_private;
            break;
        case SocketObstacle::file_for_the_cache_folder:
            fs::create_directories(cache_folder.parent_path());
            write_file(cache_folder, "");
            log_message = not_private;
            break;
        case SocketObstacle::cache_folder_of_another_user:
            if (::getuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
            fs::create_directories(cache_folder);
            ASSERT_EQ(::chmod(cache_folder.c_str(), 0700), 0);
            ASSERT_EQ(::chown(cache_folder.c_str(), 65534, 65534), 0);
            log_message = not_private;
            break;
        case SocketObstacle::long_home: {
            const std::string base = (root_ / "h").string();
            ASSERT_LT(base.size(), 89u);
            const fs::path home = base + std::string(89 - base.size(), 'h');
            ASSERT_EQ(home.string().size(), 89u);
            fs::create_directories(home);
            extra_environment_["HOME"] = home.string();
            extra_environment_["XDG_CACHE_HOME"] = std::nullopt;
            socket = home / ".cache" / id / (id + ".sock");
            ASSERT_GT(socket.string().size(), 108u);
            log_message = without_runtime_folder(socket.parent_path());
            break;
        }
        case SocketObstacle::long_runtime_folder: {
            const fs::path runtime = root_ / std::string(100, 'r');
            fs::create_directories(runtime);
            fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
            extra_environment_["XDG_RUNTIME_DIR"] = runtime.string();
            socket = runtime / (id + ".sock");
            ASSERT_GT(socket.string().size(), 108u);
            break;
        }
        case SocketObstacle::missing_runtime_folder:
            extra_environment_["XDG_RUNTIME_DIR"] = shared_runtime.string();
            socket = shared_runtime / (id + ".sock");
            break;
        case SocketObstacle::runtime_folder_open_to_all:
            ASSERT_NO_FATAL_FAILURE(shared_runtime_folder(0777, false));
            log_message = unsafe_runtime_folder("open to other users, mode 0777");
            break;
        case SocketObstacle::shared_sticky_runtime_folder:
            ASSERT_NO_FATAL_FAILURE(shared_runtime_folder(01777, false));
            log_message = unsafe_runtime_folder("open to other users, mode 1777");
            break;
        case SocketObstacle::runtime_folder_of_another_user:
            ASSERT_NO_FATAL_FAILURE(shared_runtime_folder(0700, true));
            log_message = unsafe_runtime_folder("a folder of another user");
            break;
        case SocketObstacle::link_for_the_runtime_folder:
            fs::create_directories(elsewhere);
            fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
            fs::create_directory_symlink(elsewhere, shared_runtime);
            extra_environment_["XDG_RUNTIME_DIR"] = shared_runtime.string();
            socket = cache_folder / (id + ".sock");
            log_message = unsafe_runtime_folder("a link");
            break;
    }
    if (::testing::Test::IsSkipped()) return;

    auto first = launch(OSTREL_APP_BINARY);
    ASSERT_NE(first, nullptr);
    auto window = wait_for_window(60s);
    ASSERT_TRUE(window.has_value()) << "no window appeared";
    ASSERT_TRUE(wait_for_log("Ready", 30s));
    ASSERT_TRUE(wait_for_log("[JS] Health ping starting...", 30s));
    if (!log_message.empty()) {
        EXPECT_EQ(count(log_messages(), log_message), 1);
    }
    if (c.hands_over) {
        EXPECT_TRUE(fs::is_socket(socket)) << socket;
        auto second = launch(OSTREL_APP_BINARY, {"--from-second-launch"});
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->wait(60s), 0);
        EXPECT_TRUE(first->running());
        EXPECT_EQ(visible_windows().size(), 1u);
        const auto messages = log_messages();
        EXPECT_EQ(count(messages, "App started v1.0.0"), 2);
        EXPECT_EQ(count(messages, "Ready"), 1);
    }
    for (const auto& message : log_messages()) {
        EXPECT_FALSE(message.starts_with("CRASH")) << message;
    }
    EXPECT_FALSE(fs::exists(app_dir_ / "logs" / "CRASH.txt"));
    // Nothing went through the link; the other user's folder in /tmp is left
    // as it was, and empty.
    if (c.obstacle == SocketObstacle::link_for_the_cache_folder) {
        EXPECT_TRUE(fs::is_empty(elsewhere));
    }
    // Behind a link for the runtime folder (where other programs may keep
    // files of theirs) and in a runtime folder other users reach, the
    // application made nothing of its own; the other user's listener heard
    // nothing of the launches.
    if (c.obstacle == SocketObstacle::missing_runtime_folder) {
        EXPECT_EQ(fs::status(shared_runtime).permissions(), fs::perms::owner_all);
    }
    if (c.obstacle == SocketObstacle::link_for_the_runtime_folder) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere / (id + ".sock"))));
        EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere / (id + ".lock"))));
    }
    if (foreign) {
        EXPECT_FALSE(foreign->reached());
        EXPECT_FALSE(fs::exists(fs::symlink_status(shared_runtime / (id + ".lock"))));
    }
    if (c.obstacle == SocketObstacle::folder_of_another_user_in_tmp) {
        struct stat info {};
        ASSERT_EQ(::stat(taken.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0777u);
        EXPECT_TRUE(fs::is_empty(taken));
    }

    tool({"xdotool", "windowactivate", "--sync", std::to_string(*window)});
    tool({"xdotool", "key", "alt+F4"});
    EXPECT_EQ(first->wait(30s), 0);
    if (c.hands_over) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    SocketPlaces, StartUpWhereTheSocketGoes,
    ::testing::Values(
        SocketPlaceCase{"AFolderOfAnotherUserInTmp", SocketObstacle::folder_of_another_user_in_tmp,
                        true},
        SocketPlaceCase{"ALinkForTheCacheFolder", SocketObstacle::link_for_the_cache_folder, false},
        SocketPlaceCase{"AFileForTheCacheFolder", SocketObstacle::file_for_the_cache_folder, false},
        SocketPlaceCase{"ACacheFolderOfAnotherUser", SocketObstacle::cache_folder_of_another_user,
                        false},
        SocketPlaceCase{"AHomeOf89Bytes", SocketObstacle::long_home, true},
        SocketPlaceCase{"ALongRuntimeFolder", SocketObstacle::long_runtime_folder, true},
        SocketPlaceCase{"AMissingRuntimeFolder", SocketObstacle::missing_runtime_folder, true},
        SocketPlaceCase{"ARuntimeFolderOpenToAll", SocketObstacle::runtime_folder_open_to_all,
                        true},
        SocketPlaceCase{"ASharedStickyRuntimeFolder", SocketObstacle::shared_sticky_runtime_folder,
                        true},
        SocketPlaceCase{"ARuntimeFolderOfAnotherUser",
                        SocketObstacle::runtime_folder_of_another_user, true},
        SocketPlaceCase{"ALinkForTheRuntimeFolder", SocketObstacle::link_for_the_runtime_folder,
                        true}),
    [](const ::testing::TestParamInfo<SocketPlaceCase>& place) { return place.param.name; });

// Something other than a file of the application's own at a name in the log
// folder, with the outside file a link there leads to.
struct LogFolderCase {
    const char* name;
    ForeignKind kind;
};

void PrintTo(const LogFolderCase& c, std::ostream* out) {
    *out << c.name;
}

const auto kLogFolderCases =
    ::testing::Values(LogFolderCase{"AFifo", ForeignKind::fifo},
                      LogFolderCase{"ASymbolicLink", ForeignKind::symbolic_link},
                      LogFolderCase{"AHardLink", ForeignKind::hard_link});

std::string log_folder_case_name(const ::testing::TestParamInfo<LogFolderCase>& c) {
    return c.param.name;
}

const std::string kOutsideText = "a file of the user's, outside the data folder\n";

// Whether path names a regular file of this user and no other name leads to it.
::testing::AssertionResult is_own_file(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return ::testing::AssertionFailure() << "missing";
    if (!S_ISREG(info.st_mode)) return ::testing::AssertionFailure() << "not a regular file";
    if (info.st_uid != ::geteuid()) return ::testing::AssertionFailure() << "of another user";
    if (info.st_nlink != 1) return ::testing::AssertionFailure() << info.st_nlink << " names";
    return ::testing::AssertionSuccess();
}

class StartUpWithAForeignLog : public AppTest,
                               public ::testing::WithParamInterface<LogFolderCase> {};

// The log is never written through a link, and a FIFO in its place (with
// no reader) does not hold the start: the application starts as usual with a
// new log of its own, whose first line says what was removed.
TEST_P(StartUpWithAForeignLog, TheApplicationStartsWithALogOfItsOwn) {
    const LogFolderCase& c = GetParam();
    const fs::path log = app_dir_ / "logs" / "ostrel.log";
    const fs::path outside = root_ / "outside.txt";
    write_file(outside, kOutsideText);
    ForeignEntry entry(c.kind, log, outside, /*fifo_reader=*/false);

    auto app = launch(OSTREL_APP_BINARY);
    ASSERT_NE(app, nullptr);
    auto window = wait_for_window(60s);
    ASSERT_TRUE(window.has_value()) << "no window appeared";
    ASSERT_TRUE(wait_for_log("Ready", 30s));
    ASSERT_TRUE(wait_for_log("[JS] Health ping starting...", 30s));

    EXPECT_EQ(read_file(outside), kOutsideText);
    ASSERT_TRUE(is_own_file(log));
    const auto messages = log_messages();
    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0], "ostrel.log in the log folder was " + kind_words(c.kind) +
                               ", not a log file of this user; it was removed and a new file "
                               "started");
    EXPECT_EQ(messages[1], kSeparator);
    EXPECT_EQ(messages[2], "App started v1.0.0");
    EXPECT_EQ(count(messages, "Ready"), 1);
    EXPECT_EQ(count(messages, messages[0]), 1);
}

INSTANTIATE_TEST_SUITE_P(LogFolder, StartUpWithAForeignLog, kLogFolderCases, log_folder_case_name);

class CrashWithAForeignReport : public AppTest,
                                public ::testing::WithParamInterface<LogFolderCase> {};

// The crash report replaces whatever stands at CRASH.txt: nothing is written
// through a link or into the file of another name, and a FIFO (with no
// reader) does not hold the ending process.
TEST_P(CrashWithAForeignReport, TheReportIsAFileOfItsOwn) {
    const LogFolderCase& c = GetParam();
    const fs::path report = app_dir_ / "logs" / "CRASH.txt";
    const fs::path outside = root_ / "outside.txt";
    write_file(outside, kOutsideText);
    ForeignEntry entry(c.kind, report, outside, /*fifo_reader=*/false);

    auto app = launch(OSTREL_FAILING_APP_BINARY);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->wait(60s), 101);

    EXPECT_EQ(read_file(outside), kOutsideText);
    ASSERT_TRUE(is_own_file(report));
    const std::string crash = read_file(report);
    EXPECT_TRUE(crash.starts_with("Ostrel stopped unexpectedly at ")) << crash;
    EXPECT_TRUE(
        crash.ends_with("\n\nError: application context creation failed (test hook)\n\n"
                        "Please send this file to " +
                        std::string(build_settings::support_email) + "\n"))
        << crash;
    EXPECT_EQ(count(log_messages(), "CRASH: application context creation failed (test hook)"), 1);
}

INSTANTIATE_TEST_SUITE_P(LogFolder, CrashWithAForeignReport, kLogFolderCases, log_folder_case_name);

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
