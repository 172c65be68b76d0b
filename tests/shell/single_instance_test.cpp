#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/temp_data_home.hpp"

namespace ostrel::shell {
namespace {

namespace fs = std::filesystem;

class RuntimeDir {
public:
    RuntimeDir() {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
        ::setenv("XDG_RUNTIME_DIR", home_.root().c_str(), 1);
    }
    ~RuntimeDir() {
        if (saved_) {
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }
    const fs::path& path() const { return home_.root(); }

private:
    testing::TempDataHome home_;
    std::optional<std::string> saved_;
};

// Accepts and reads one launch on the listener, as the event loop would.
Result<LaunchRequest> receive(int listener) {
    pollfd fd{listener, POLLIN, 0};
    if (::poll(&fd, 1, 5000) != 1) return std::unexpected(std::string("no connection"));
    int connection = accept_launch_connection(listener);
    if (connection < 0) return std::unexpected(std::string("refused"));
    std::string buffer;
    for (;;) {
        auto done = read_launch_message(connection, buffer);
        if (!done) {
            ::close(connection);
            return std::unexpected(done.error());
        }
        if (*done) break;
        pollfd data{connection, POLLIN, 0};
        ::poll(&data, 1, 1000);
    }
    ::close(connection);
    return decode_launch(buffer);
}

TEST(SingleInstance, SocketIsNamedAfterTheIdentifierInTheRuntimeFolder) {
    RuntimeDir runtime;
    auto path = single_instance_socket_path("com.harrowmint.ostrel");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, runtime.path() / "com.harrowmint.ostrel.sock");
}

// Sets an environment variable (or unsets it) for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        set(value);
    }
    ~ScopedEnv() { set(saved_); }

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> saved_;
};

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Without a runtime folder the socket is in a folder of the user's own cache
// folder: the same for every launch of the user, and out of reach of other
// users, who could take any name in /tmp before the user's first start.
TEST(SingleInstance, WithoutARuntimeFolderUsesAPrivateFolderOfTheUsersCache) {
    testing::TempDataHome home;
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    const std::string id = "com.harrowmint.ostrel-test-" + std::to_string(::getpid());
    // Another user made the folder that a name in /tmp would have had, open
    // to all (as root, the test gives it to nobody).
    const fs::path taken = "/tmp/" + id + "-" + std::to_string(::getuid());
    struct Removed {
        fs::path path;
        ~Removed() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } taken_goes{taken};
    ASSERT_TRUE(fs::create_directory(taken)) << taken;
    ::chmod(taken.c_str(), 0777);
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    }

    struct Case {
        const char* what;
        std::optional<std::string> cache_home;
        fs::path home;
        fs::path expected_dir;
    };
    const fs::path cache = home.root() / "cache";
    const fs::path user_home = home.root() / "home";
    const std::vector<Case> cases = {
        {"XDG_CACHE_HOME", cache.string(), user_home, cache / id},
        {"no XDG_CACHE_HOME", std::nullopt, user_home, user_home / ".cache" / id},
        {"a relative XDG_CACHE_HOME", "relative/cache", user_home, user_home / ".cache" / id},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv cache_home("XDG_CACHE_HOME", c.cache_home);
        ScopedEnv home_env("HOME", c.home.string());
        auto path = single_instance_socket_path(id);
        ASSERT_TRUE(path.has_value()) << path.error();
        EXPECT_EQ(*path, c.expected_dir / (id + ".sock"));
        EXPECT_EQ(mode_of(c.expected_dir), 0700u);
        // The second launch finds the same place.
        EXPECT_EQ(single_instance_socket_path(id), path);

        // Loosened by hand, the folder is made private again.
        ::chmod(c.expected_dir.c_str(), 0777);
        EXPECT_EQ(single_instance_socket_path(id), path);
        EXPECT_EQ(mode_of(c.expected_dir), 0700u);
    }
    // The folder in /tmp is left to its owner.
    EXPECT_EQ(mode_of(taken), 0777u);

    // A link in the place of the folder is not the user's folder.
    ScopedEnv cache_home("XDG_CACHE_HOME", cache.string());
    fs::remove_all(cache / id);
    fs::create_directory_symlink(home.root(), cache / id);
    auto linked = single_instance_socket_path(id);
    ASSERT_FALSE(linked.has_value());
    EXPECT_EQ(linked.error(),
              "The folder " + (cache / id).string() + " is not a private folder of this user");
}

TEST(SingleInstance, NoRunningInstanceMeansNoHandOver) {
    RuntimeDir runtime;
    const fs::path socket = runtime.path() / "app.sock";
    EXPECT_EQ(hand_over_launch(socket, {{"ostrel"}, "/"}), false);
}

TEST(SingleInstance, SecondLaunchHandsItsCommandLineToTheFirst) {
    RuntimeDir runtime;
    const fs::path socket = runtime.path() / "app.sock";
    auto listener = listen_for_launches(socket);
    ASSERT_TRUE(listener.has_value()) << listener.error();

    const LaunchRequest launch{{"/usr/bin/ostrel", "--x", "ünïcode", ""}, "/home/user/work"};
    auto handed = hand_over_launch(socket, launch);
    ASSERT_TRUE(handed.has_value()) << handed.error();
    EXPECT_TRUE(*handed);
    auto received = receive(*listener);
    ASSERT_TRUE(received.has_value()) << received.error();
    EXPECT_EQ(*received, launch);

    // While the first listens, a third start cannot become the listener.
    EXPECT_FALSE(listen_for_launches(socket).has_value());
    ::close(*listener);
}

TEST(SingleInstance, StaleSocketOfAnEndedInstanceIsReplaced) {
    RuntimeDir runtime;
    const fs::path socket = runtime.path() / "app.sock";
    auto first = listen_for_launches(socket);
    ASSERT_TRUE(first.has_value());
    ::close(*first);  // the first instance ended without cleaning up
    ASSERT_TRUE(fs::exists(socket));

    EXPECT_EQ(hand_over_launch(socket, {{"ostrel"}, "/"}), false);
    auto second = listen_for_launches(socket);
    ASSERT_TRUE(second.has_value()) << second.error();
    std::thread launcher([&] { EXPECT_EQ(hand_over_launch(socket, {{"a"}, "/b"}), true); });
    auto received = receive(*second);
    launcher.join();
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->args, (std::vector<std::string>{"a"}));
    ::close(*second);
}

TEST(SingleInstance, LaunchMessages) {
    const LaunchRequest launch{{"ostrel", "a b", "\"q\""}, "/tmp"};
    EXPECT_EQ(decode_launch(encode_launch(launch)), launch);
    EXPECT_EQ(encode_launch({{}, ""}), "{\"args\":[],\"cwd\":\"\"}");
    for (std::string_view bad : {"", "[]", "{\"args\":5}", "{\"args\":[1]}", "not json"}) {
        EXPECT_FALSE(decode_launch(bad).has_value()) << bad;
    }
}

TEST(SingleInstance, OversizedMessageIsRefused) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    std::string buffer;
    std::thread writer([&] {
        const std::string chunk(64 * 1024, 'x');
        for (int i = 0; i < 20; ++i) {
            pollfd fd{fds[1], POLLOUT, 0};
            ::poll(&fd, 1, 1000);
            if (::send(fds[1], chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
        }
        ::close(fds[1]);
    });
    Result<bool> done = false;
    while (done && !*done) {
        pollfd fd{fds[0], POLLIN, 0};
        ::poll(&fd, 1, 1000);
        done = read_launch_message(fds[0], buffer);
    }
    ::close(fds[0]);
    writer.join();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), "The launch message is too long");
}

// A socket address holds 107 bytes; a runtime or cache folder under a long
// home folder makes a longer path, which still serves both sides.
TEST(SingleInstance, ASocketPathLongerThanAnAddressHoldsStillWorks) {
    RuntimeDir runtime;
    const fs::path folder = runtime.path() / std::string(100, 'l');
    const fs::path socket = folder / "com.harrowmint.ostrel.sock";
    ASSERT_GT(socket.string().size(), 108u);
    // Before the folder exists, no instance runs there.
    EXPECT_EQ(hand_over_launch(socket, {{"ostrel"}, "/"}), false);

    fs::create_directory(folder);
    auto listener = listen_for_launches(socket);
    ASSERT_TRUE(listener.has_value()) << listener.error();
    EXPECT_TRUE(fs::is_socket(socket));
    const LaunchRequest launch{{"ostrel", "--again"}, "/work"};
    std::thread launcher([&] { EXPECT_EQ(hand_over_launch(socket, launch), true); });
    auto received = receive(*listener);
    launcher.join();
    ASSERT_TRUE(received.has_value()) << received.error();
    EXPECT_EQ(*received, launch);
    EXPECT_FALSE(listen_for_launches(socket).has_value());
    ::close(*listener);
}

// A launch either hands over, or listens for the later ones, or, when no safe
// place for the socket can be had, runs on its own and says why: an unsafe
// place is refused, never written through, and never stops the start.
TEST(SingleInstance, ALaunchWithoutASafeSocketPlaceRunsAloneAndSaysWhy) {
    testing::TempDataHome home;
    const std::string id = "com.harrowmint.ostrel";
    const std::string name = id + ".sock";
    const fs::path cache = home.root() / "cache";
    const fs::path folder = cache / id;
    const fs::path elsewhere = home.root() / "elsewhere";
    const fs::path long_root = home.root() / std::string(100, 'l');
    const std::string not_private =
        "The folder " + folder.string() + " is not a private folder of this user";
    fs::create_directories(elsewhere);
    ScopedEnv home_env("HOME", (home.root() / "home").string());

    struct Case {
        std::string what;
        std::function<bool()> make;  // the obstacle (or the long folder); false when it cannot be
        std::optional<fs::path> runtime;
        fs::path cache_home;
        fs::path socket;     // where a safe socket goes
        std::string reason;  // why there is none; empty when there is one
    };
    const std::vector<Case> cases = {
        {"the cache folder", [] { return true; }, std::nullopt, cache, folder / name, ""},
        {"a cache folder longer than a socket address", [] { return true; }, std::nullopt,
         long_root / "cache", long_root / "cache" / id / name, ""},
        {"a runtime folder longer than a socket address",
         [&] {
             return fs::create_directories(long_root / "run") &&
                    ::chmod((long_root / "run").c_str(), 0700) == 0;
         },
         long_root / "run", cache, long_root / "run" / name, ""},
        {"a link in the place of the folder",
         [&] {
             fs::create_directories(cache);
             fs::create_directory_symlink(elsewhere, folder);
             return true;
         },
         std::nullopt,
         cache,
         {},
         not_private},
        {"a regular file in the place of the folder",
         [&] {
             fs::create_directories(cache);
             testing::write_file(folder, "");
             return true;
         },
         std::nullopt,
         cache,
         {},
         not_private},
        {"a folder of another user",
         [&] {
             // Only root can give a folder away.
             return ::getuid() == 0 && fs::create_directories(folder) &&
                    ::chmod(folder.c_str(), 0700) == 0 &&
                    ::chown(folder.c_str(), 65534, 65534) == 0;
         },
         std::nullopt,
         cache,
         {},
         not_private},
        // A runtime folder that is not there yet is made, private.
        {"a runtime folder that does not exist", [] { return true; }, home.root() / "missing",
         cache, home.root() / "missing" / name, ""},
        {"a long runtime folder that does not exist", [] { return true; }, long_root / "missing",
         cache, long_root / "missing" / name, ""},
        // What stands in the place of the lock file is never written through.
        {"a link in the place of the lock file",
         [&] {
             fs::create_directories(folder);
             fs::create_symlink(elsewhere / "lock", folder / (id + ".lock"));
             return true;
         },
         std::nullopt,
         cache,
         {},
         "Cannot open " + (folder / (id + ".lock")).string() +
             ": Too many levels of symbolic links"},
        {"a folder in the place of the lock file",
         [&] { return fs::create_directories(folder / (id + ".lock")); },
         std::nullopt,
         cache,
         {},
         "Cannot open " + (folder / (id + ".lock")).string() + ": Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(cache, ec);
        fs::remove_all(long_root, ec);
        if (!c.make()) {
            std::cout << "not run (needs root): " << c.what << "\n";
            continue;
        }
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime
                                                 ? std::optional<std::string>(c.runtime->string())
                                                 : std::nullopt);
        ScopedEnv cache_home("XDG_CACHE_HOME", c.cache_home.string());
        const LaunchRequest first_launch{{"ostrel"}, "/"};
        const LaunchRequest second_launch{{"ostrel", "--second"}, "/"};

        SingleInstance first = claim_single_instance(id, first_launch);
        if (!c.reason.empty()) {
            EXPECT_EQ(first.outcome, SingleInstance::Outcome::alone);
            EXPECT_EQ(first.reason, c.reason);
            EXPECT_EQ(first.listener, -1);
            // The next launch is on its own too; nothing went through the link.
            EXPECT_EQ(claim_single_instance(id, second_launch).outcome,
                      SingleInstance::Outcome::alone);
            EXPECT_TRUE(fs::is_empty(elsewhere));
            continue;
        }
        ASSERT_EQ(first.outcome, SingleInstance::Outcome::listening) << first.reason;
        EXPECT_EQ(first.socket, c.socket);
        EXPECT_TRUE(fs::is_socket(c.socket));
        SingleInstance second = claim_single_instance(id, second_launch);
        EXPECT_EQ(second.outcome, SingleInstance::Outcome::handed_over) << second.reason;
        auto received = receive(first.listener);
        ASSERT_TRUE(received.has_value()) << received.error();
        EXPECT_EQ(*received, second_launch);
        ::close(first.listener);
        ::close(first.lock);
    }
}

// A runtime folder is used only when it is a private folder of the user;
// any other is refused with the reason, and the socket goes to the private
// folder of the user's cache. A listener that another user put there never
// hears of the launch.
TEST(SingleInstance, OnlyAPrivateRuntimeFolderHoldsTheSocket) {
    testing::TempDataHome home;
    const std::string id = "com.harrowmint.ostrel";
    const std::string name = id + ".sock";
    const fs::path cache = home.root() / "cache";
    const fs::path runtime = home.root() / "run";
    const fs::path own = home.root() / "own";
    fs::create_directories(own);
    ::chmod(own.c_str(), 0700);
    ScopedEnv cache_home("XDG_CACHE_HOME", cache.string());

    struct Case {
        const char* what;
        std::function<bool()> make;  // false when it cannot be made (needs root)
        std::string refused;         // what the folder is; empty when it is used
    };
    const auto folder_of_mode = [&](unsigned mode) {
        return [&, mode] {
            return fs::create_directory(runtime) && ::chmod(runtime.c_str(), mode) == 0;
        };
    };
    const std::vector<Case> cases = {
        {"a private folder of the user", folder_of_mode(0700), ""},
        {"a folder open to all", folder_of_mode(0777), "open to other users, mode 0777"},
        {"a shared folder like /tmp", folder_of_mode(01777), "open to other users, mode 1777"},
        {"a folder the group can read", folder_of_mode(0750), "open to other users, mode 0750"},
        {"a folder others can pass through", folder_of_mode(0701),
         "open to other users, mode 0701"},
        {"a folder of another user",
         [&] {
             return ::getuid() == 0 && fs::create_directory(runtime) &&
                    ::chmod(runtime.c_str(), 0700) == 0 &&
                    ::chown(runtime.c_str(), 65534, 65534) == 0;
         },
         "a folder of another user"},
        {"a link to a private folder of the user",
         [&] {
             fs::create_directory_symlink(own, runtime);
             return true;
         },
         "a link"},
        {"a regular file",
         [&] {
             testing::write_file(runtime, "");
             return true;
         },
         "not a folder"},
        {"a folder that is not there yet (it is made)", [] { return true; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(runtime, ec);
        fs::remove_all(cache, ec);
        if (!c.make()) {
            std::cout << "not run (needs root): " << c.what << "\n";
            continue;
        }
        ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.string());
        if (fs::exists(fs::symlink_status(runtime))) {
            EXPECT_EQ(check_private_folder(runtime).has_value(), c.refused.empty());
            if (!c.refused.empty()) {
                EXPECT_EQ(check_private_folder(runtime).error(), c.refused);
            }
        } else {
            SingleInstance first = claim_single_instance(id, {{"ostrel"}, "/"});
            EXPECT_EQ(first.outcome, SingleInstance::Outcome::listening) << first.reason;
            EXPECT_EQ(first.socket, runtime / name);
            EXPECT_EQ(first.fallback, "");
            EXPECT_EQ(mode_of(runtime), 0700u);
            stop_listening(first.listener, first.socket, first.bound);
            ::close(first.lock);
            continue;
        }

        // Someone else listens where the socket would be, when they can.
        int foreign = -1;
        if (fs::is_directory(fs::symlink_status(runtime))) {
            auto listener = listen_for_launches(runtime / name);
            ASSERT_TRUE(listener.has_value()) << listener.error();
            foreign = *listener;
        }
        // The folder and the name are the user's own: that socket is the
        // running instance.
        if (c.refused.empty()) {
            SingleInstance second = claim_single_instance(id, {{"ostrel"}, "/"});
            EXPECT_EQ(second.outcome, SingleInstance::Outcome::handed_over) << second.reason;
            EXPECT_EQ(second.socket, runtime / name);
            EXPECT_EQ(second.fallback, "");
            ::close(foreign);
            continue;
        }
        SingleInstance first = claim_single_instance(id, {{"ostrel", "--secret"}, "/work"});
        EXPECT_EQ(first.outcome, SingleInstance::Outcome::listening) << first.reason;
        EXPECT_EQ(first.socket, cache / id / name);
        EXPECT_EQ(first.fallback, "Unsafe runtime folder (XDG_RUNTIME_DIR is " + runtime.string() +
                                      ": " + c.refused + ")");
        EXPECT_TRUE(fs::is_socket(cache / id / name));
        if (foreign >= 0) {
            // Nothing connected to the other listener.
            EXPECT_EQ(::accept4(foreign, nullptr, nullptr, SOCK_NONBLOCK), -1);
            EXPECT_EQ(errno, EAGAIN);
            ::close(foreign);
        }
        // Nothing was made in the folder behind the link.
        EXPECT_TRUE(fs::is_empty(own));
        ::close(first.listener);
        ::close(first.lock);
    }
}

// Records the notes of a claim and lets a test wait for one.
class Notes {
public:
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            notes_.push_back(text);
            changed_.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // A guard against a hang, not a speed requirement.
        return changed_.wait_for(lock, std::chrono::minutes(2),
                                 [&] { return notes_.size() >= count; });
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex_);
        return notes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> notes_;
};

// An instance whose window is closing stops listening but keeps its lock
// until it ends: a launch then waits for it, and becomes the instance that
// later launches hand over to.
TEST(SingleInstance, ALaunchDuringACloseWaitsForTheClosingInstanceAndTakesOver) {
    RuntimeDir runtime;
    const std::string id = "com.harrowmint.ostrel";
    SingleInstance closing = claim_single_instance(id, {{"ostrel"}, "/"});
    ASSERT_EQ(closing.outcome, SingleInstance::Outcome::listening) << closing.reason;
    ASSERT_GE(closing.lock, 0);
    EXPECT_EQ(closing.socket, runtime.path() / (id + ".sock"));
    EXPECT_TRUE(fs::is_regular_file(runtime.path() / (id + ".lock")));

    // The close begins.
    stop_listening(closing.listener, closing.socket, closing.bound);
    EXPECT_FALSE(fs::exists(fs::symlink_status(closing.socket)));

    Notes notes;
    ClaimOptions options;
    options.closing_wait = std::chrono::minutes(10);
    options.note = notes.sink();
    std::atomic<bool> claimed{false};
    SingleInstance next;
    std::thread launch([&] {
        next = claim_single_instance(id, {{"ostrel", "--next"}, "/"}, options);
        claimed = true;
    });
    if (!notes.wait_for(1)) {
        launch.join();
        FAIL() << "the launch did not wait for the closing instance";
    }
    EXPECT_EQ(notes.all(), (std::vector<std::string>{
                               "Waiting for the closing instance to end (at most 600 s) before "
                               "starting"}));
    // While the closing instance lives, the launch neither hands over nor
    // listens.
    EXPECT_FALSE(claimed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(closing.socket)));

    ::close(closing.lock);  // the closing instance ends
    launch.join();
    ASSERT_EQ(next.outcome, SingleInstance::Outcome::listening) << next.reason;
    EXPECT_GE(next.lock, 0);
    EXPECT_EQ(notes.all().size(), 1u);

    // The launch after that hands over to it, without waiting.
    Notes later_notes;
    ClaimOptions later_options;
    later_options.note = later_notes.sink();
    std::thread later([&] {
        SingleInstance third =
            claim_single_instance(id, {{"ostrel", "--third"}, "/"}, later_options);
        EXPECT_EQ(third.outcome, SingleInstance::Outcome::handed_over) << third.reason;
    });
    auto received = receive(next.listener);
    later.join();
    ASSERT_TRUE(received.has_value()) << received.error();
    EXPECT_EQ(received->args, (std::vector<std::string>{"ostrel", "--third"}));
    EXPECT_TRUE(later_notes.all().empty());
    stop_listening(next.listener, next.socket, next.bound);
    ::close(next.lock);
}

// A closing instance that never ends holds a launch back only for the wait
// it is given; the launch then starts all the same, and says so.
TEST(SingleInstance, AHungClosingInstanceHoldsALaunchBackOnlyForItsWait) {
    RuntimeDir runtime;
    const std::string id = "com.harrowmint.ostrel";
    auto hung = open_single_instance_lock(runtime.path() / (id + ".lock"));
    ASSERT_TRUE(hung.has_value()) << hung.error();
    ASSERT_EQ(::flock(*hung, LOCK_EX), 0);

    Notes notes;
    ClaimOptions options;
    options.closing_wait = std::chrono::seconds(1);
    options.note = notes.sink();
    SingleInstance launch = claim_single_instance(id, {{"ostrel"}, "/"}, options);
    ASSERT_EQ(launch.outcome, SingleInstance::Outcome::listening) << launch.reason;
    EXPECT_EQ(
        notes.all(),
        (std::vector<std::string>{
            "Waiting for the closing instance to end (at most 1 s) before starting",
            "The closing instance has not ended within 1 s: starting without waiting for it"}));
    stop_listening(launch.listener, launch.socket, launch.bound);
    ::close(launch.lock);
    ::close(*hung);
}

// An instance that stops listening removes the socket's name only while it
// is still its own: a later instance may have bound the name anew.
TEST(SingleInstance, StoppingRemovesOnlyTheInstancesOwnSocket) {
    RuntimeDir runtime;
    const fs::path socket = runtime.path() / "app.sock";
    const auto identity = [&] {
        struct stat info {};
        EXPECT_EQ(::lstat(socket.c_str(), &info), 0);
        return FileIdentity{info.st_dev, info.st_ino};
    };
    auto first = listen_for_launches(socket);
    ASSERT_TRUE(first.has_value()) << first.error();
    const FileIdentity first_bound = identity();
    ::unlink(socket.c_str());
    auto second = listen_for_launches(socket);
    ASSERT_TRUE(second.has_value()) << second.error();
    const FileIdentity second_bound = identity();

    stop_listening(*first, socket, first_bound);
    EXPECT_TRUE(fs::is_socket(socket));
    std::thread launcher([&] { EXPECT_EQ(hand_over_launch(socket, {{"a"}, "/"}), true); });
    auto received = receive(*second);
    launcher.join();
    EXPECT_TRUE(received.has_value());

    stop_listening(*second, socket, second_bound);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
    EXPECT_EQ(hand_over_launch(socket, {{"a"}, "/"}), false);
}

}  // namespace
}  // namespace ostrel::shell
