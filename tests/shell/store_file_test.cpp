#include "shell/store_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/patience.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel::shell {
namespace {

namespace fs = std::filesystem;
using testing::patient;
using testing::read_file;
using testing::TempDataHome;
using testing::write_file;

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 0777;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The pid of a process that has ended.
std::string ended_process_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::to_string(child);
}

TEST(StoreFile, AtomicWriteIsPrivateWhateverTheUmask) {
    TempDataHome home;
    const fs::path file = home.app_dir() / "auth.json";
    const mode_t old_umask = ::umask(0);  // the most permissive
    auto status = write_file_atomically(file, "{\"a\":1}");
    ::umask(old_umask);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(read_file(file), "{\"a\":1}");
    EXPECT_EQ(mode_of(file), 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(names_in(home.app_dir()), (std::vector<std::string>{"auth.json"}));
}

TEST(StoreFile, ReplacingAReadableFileMakesItPrivate) {
    TempDataHome home;
    const fs::path file = home.app_dir() / "auth.json";
    write_file(file, "old content that is longer than the new one");
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(write_file_atomically(file, "new").has_value());
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST(StoreFile, AFailedWriteLeavesTheOldFile) {
    TempDataHome home;
    const fs::path dir = home.app_dir();
    const fs::path file = dir / "auth.json";
    write_file(file, "{\"keep\":true}");
    // A folder in the way of the rename: the write fails, the old file stays.
    const fs::path blocked = dir / "blocked";
    fs::create_directories(blocked / "inner");
    auto status = write_file_atomically(blocked, "{}");
    EXPECT_FALSE(status.has_value());
    EXPECT_EQ(read_file(file), "{\"keep\":true}");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"auth.json", "blocked"}));
}

TEST(StoreFile, SetSaveAndReopen) {
    TempDataHome home;
    const fs::path file = home.app_dir() / "auth.json";
    auto store = StoreFile::open(file);
    ASSERT_TRUE(store.has_value());
    EXPECT_FALSE(store->get("refresh_token").has_value());
    EXPECT_FALSE(fs::exists(file));  // opening creates nothing

    store->set("refresh_token", "rt-1");
    store->set("byok_config", Json{{"provider", "x"}, {"key", "secret"}});
    store->set("byok_enabled", true);
    EXPECT_TRUE(store->dirty());
    ASSERT_TRUE(store->save().has_value());
    EXPECT_FALSE(store->dirty());
    EXPECT_EQ(mode_of(file), 0600u);

    auto again = StoreFile::open(file);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get("refresh_token"), Json("rt-1"));
    EXPECT_EQ(again->get("byok_config"), (Json{{"provider", "x"}, {"key", "secret"}}));
    EXPECT_EQ(again->get("byok_enabled"), Json(true));

    EXPECT_TRUE(again->erase("refresh_token"));
    EXPECT_FALSE(again->erase("refresh_token"));
    ASSERT_TRUE(again->save().has_value());
    auto third = StoreFile::open(file);
    ASSERT_TRUE(third.has_value());
    EXPECT_FALSE(third->get("refresh_token").has_value());
    EXPECT_TRUE(third->get("byok_enabled").has_value());
}

TEST(StoreFile, AStoredNullIsAValue) {
    TempDataHome home;
    auto store = StoreFile::open(home.app_dir() / "s.json");
    ASSERT_TRUE(store.has_value());
    store->set("k", nullptr);
    ASSERT_TRUE(store->get("k").has_value());
    EXPECT_TRUE(store->get("k")->is_null());
}

TEST(StoreFile, ContentThatIsNotAJsonObjectOpensEmptyAndTheNextSaveReplacesIt) {
    TempDataHome home;
    const fs::path file = home.app_dir() / "auth.json";
    for (std::string content : {"", "not json", "[1,2]", "\"text\"", "{\"refresh_token\": \"rt"}) {
        SCOPED_TRACE(content);
        write_file(file, content);
        auto store = StoreFile::open(file);
        ASSERT_TRUE(store.has_value()) << store.error();
        EXPECT_EQ(store->entries(), Json::object());
        ASSERT_TRUE(store->set_aside().has_value());
        EXPECT_EQ(*store->set_aside(), "The store " + file.string() +
                                           " is not a JSON object; it starts empty and its next "
                                           "save replaces it");
        // Opening changes nothing; the save writes a sound file.
        EXPECT_EQ(read_file(file), content);
        EXPECT_FALSE(store->dirty());
        store->set("refresh_token", "rt-new");
        ASSERT_TRUE(store->save().has_value());
        auto again = StoreFile::open(file);
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_FALSE(again->set_aside().has_value());
        EXPECT_EQ(again->entries(), (Json{{"refresh_token", "rt-new"}}));
    }
}

TEST(StoreFile, AFolderInThePlaceOfTheFileIsAnError) {
    TempDataHome home;
    const fs::path file = home.app_dir() / "auth.json";
    fs::create_directories(file / "inner");
    auto store = StoreFile::open(file);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error(), "Cannot read the store " + file.string() + ": it is a folder");
    EXPECT_TRUE(fs::is_directory(file / "inner"));
}

TEST(StoreFile, PathsStayInsideTheDataFolder) {
    const fs::path base = "/data/app";
    EXPECT_EQ(store_file_path(base, "auth.json"), base / "auth.json");
    EXPECT_EQ(store_file_path(base, "stores/a.json"), base / "stores/a.json");
    EXPECT_EQ(store_file_path(base, "./a.json"), base / "a.json");
    EXPECT_EQ(store_file_path(base, "auth.json.tmp-notes"), base / "auth.json.tmp-notes");
    EXPECT_EQ(store_file_path(base, "a.tmp-1"), base / "a.tmp-1");
    for (std::string_view bad :
         {"", "/etc/passwd", "../auth.json", "a/../../b.json", "..", "stores/.."}) {
        auto path = store_file_path(base, bad);
        EXPECT_FALSE(path.has_value()) << bad;
    }
}

TEST(StoreFile, NamesOfAFolderOrOfATemporaryFileAreRefusedAndNothingIsMade) {
    TempDataHome home;
    const fs::path dir = home.app_dir();
    fs::create_directories(dir);
    for (std::string_view name : {"auth.json/", "stores/", ".", "stores/.", "auth.json/."}) {
        auto path = store_file_path(dir, name);
        ASSERT_FALSE(path.has_value()) << name;
        EXPECT_EQ(path.error(),
                  "Store path " + std::string(name) + " must name a file, not a folder");
    }
    // Such a name would be another store's leftover to its clean-up.
    for (std::string_view name : {"auth.json.tmp-1-2", "stores/a.json.tmp-40-7"}) {
        auto path = store_file_path(dir, name);
        ASSERT_FALSE(path.has_value()) << name;
        EXPECT_EQ(path.error(),
                  "Store path " + std::string(name) + " has the form of a store's temporary file");
    }
    EXPECT_TRUE(fs::is_empty(dir));
}

// A name with a NUL byte would be cut at the NUL by the system calls: it could
// open a second store on the same file, leave a folder in the place of the
// real store, or name a file that the clean-up takes for a temporary one.
TEST(StoreFile, NamesWithControlCharactersAreRefusedAndNothingIsMade) {
    using namespace std::string_literals;
    TempDataHome home;
    const fs::path dir = home.app_dir();
    fs::create_directories(dir);
    for (const std::string& name :
         {"auth.json/\0"s, "auth.json\0x"s, "auth.json.tmp-1-2\0.json"s, "\0"s, "a\nb.json"s,
          "tab\t.json"s, "stores\r/a.json"s, "del\x7f.json"s, "\x1b[2J.json"s}) {
        auto path = store_file_path(dir, name);
        ASSERT_FALSE(path.has_value()) << Json(name).dump() << " gave " << path->string();
        EXPECT_EQ(path.error(), "A store path must not contain control characters");
    }
    // Other characters are names like any: the page's own names stay valid.
    EXPECT_EQ(store_file_path(dir, "ünïcode stores/a b.json"), dir / "ünïcode stores/a b.json");
    EXPECT_TRUE(fs::is_empty(dir));
}

// Whoever can write the data folder could put a FIFO (or a socket) where the
// store's file belongs; opening the store must neither wait for a writer that
// never comes nor touch what is there.
TEST(StoreFile, AStoreFileThatIsNotARegularFileIsRefusedAtOnce) {
    using namespace std::chrono_literals;
    TempDataHome home;
    const fs::path dir = home.app_dir();
    fs::create_directories(dir);
    const fs::path fifo = dir / "auth.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socket_file = dir / "socket.json";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_file.string().size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, socket_file.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

    for (const auto& [path, type] : {std::pair{fifo, S_IFIFO}, std::pair{socket_file, S_IFSOCK}}) {
        SCOPED_TRACE(path.string());
        // Should the open wait on the FIFO, a writer that comes and goes ends
        // the wait, so the test fails instead of hanging.
        std::mutex mutex;
        std::condition_variable changed;
        bool opened = false;
        std::thread guard([&, path = path] {
            std::unique_lock lock(mutex);
            if (changed.wait_for(lock, patient(20s), [&] { return opened; })) return;
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        });
        auto store = StoreFile::open(path);
        {
            std::lock_guard lock(mutex);
            opened = true;
        }
        changed.notify_all();
        guard.join();
        ASSERT_FALSE(store.has_value());
        EXPECT_EQ(store.error(),
                  "Cannot read the store " + path.string() + ": it is not a regular file");
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, static_cast<unsigned>(type));
    }
    ::close(listener);
}

// A value nested 10,000 deep is 20 KB of text, but indented output grows with
// the square of its depth (a file of hundreds of megabytes), and copying or
// writing it recurses level by level until the stack overflows.
TEST(StoreFile, ValuesNestedTooDeeplyAreRefusedAndFilesAreCompact) {
    TempDataHome home;
    const fs::path file = home.app_dir() / "auth.json";
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    auto store = StoreFile::open(file);
    ASSERT_TRUE(store.has_value()) << store.error();
    for (std::size_t depth : {std::size_t{10000}, kMaxValueDepth + 1}) {
        const Json value = Json::parse(nested(depth));
        auto set = store->set("deep", value);
        ASSERT_FALSE(set.has_value()) << depth;
        EXPECT_EQ(set.error(), "Cannot store deep: its value is nested more than 100 levels deep");
    }
    EXPECT_EQ(store->entries(), Json::object());
    EXPECT_FALSE(store->dirty());

    // As deep as may be: stored, saved in a file of about the value's own size,
    // and read back.
    const std::string text = nested(kMaxValueDepth);
    ASSERT_TRUE(store->set("deep", Json::parse(text)).has_value());
    ASSERT_TRUE(store->set("refresh_token", "rt-1").has_value());
    ASSERT_TRUE(store->save().has_value());
    EXPECT_LE(fs::file_size(file), text.size() + 100) << read_file(file);
    auto again = StoreFile::open(file);
    ASSERT_TRUE(again.has_value()) << again.error();
    ASSERT_TRUE(again->get("deep").has_value());
    EXPECT_EQ(again->get("deep")->dump(), text);
    EXPECT_EQ(again->get("refresh_token"), Json("rt-1"));
}

// A file nested deeper than a value may be set is as unusable as one that is
// not JSON: building such a value (a million levels are 2 MB of text) would
// recurse until the stack overflows, at every start. Its depth is found
// before anything is built.
TEST(StoreFile, AFileNestedDeeperThanAValueMayBeIsSetAsideAndTheNextSaveReplacesIt) {
    TempDataHome home;
    const fs::path file = home.app_dir() / "auth.json";
    const auto arrays = [](std::size_t depth, std::string_view inside = "") {
        return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
    };
    const auto objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 1; i < depth; ++i) text += "{\"a\":";
        return text + "{}" + std::string(depth - 1, '}');
    };
    struct Case {
        std::string what;
        std::string value;  // the value under "deep"
        bool accepted;
    };
    const std::size_t most = kMaxValueDepth;
    const std::vector<Case> cases = {
        {"arrays as deep as may be", arrays(most), true},
        {"a number as deep as may be", arrays(most - 1, "1"), true},
        {"objects as deep as may be", objects(most), true},
        {"arrays one level deeper", arrays(most + 1), false},
        {"a number one level deeper", arrays(most, "1"), false},
        {"a text one level deeper", arrays(most, "\"t\""), false},
        {"objects one level deeper", objects(most + 1), false},
        {"arrays 50,000 deep", arrays(50'000), false},
        {"arrays a million deep", arrays(1'000'000), false},
        {"arrays a million deep, cut short", std::string(1'000'000, '['), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string content = "{\"deep\":" + c.value + ",\"k\":1}";
        write_file(file, content);
        auto store = StoreFile::open(file);
        ASSERT_TRUE(store.has_value()) << store.error();
        if (c.accepted) {
            EXPECT_FALSE(store->set_aside().has_value()) << *store->set_aside();
            ASSERT_TRUE(store->get("deep").has_value());
            EXPECT_EQ(store->get("deep")->dump(), c.value);
            EXPECT_EQ(store->get("k"), Json(1));
            continue;
        }
        ASSERT_TRUE(store->set_aside().has_value());
        EXPECT_EQ(*store->set_aside(),
                  "The store " + file.string() +
                      " nests a value more than 100 levels deep; it starts empty and its next "
                      "save replaces it");
        EXPECT_EQ(store->entries(), Json::object());
        // Opening changes nothing; the save writes a sound file.
        EXPECT_EQ(read_file(file), content);
        EXPECT_FALSE(store->dirty());
        ASSERT_TRUE(store->set("refresh_token", "rt-new").has_value());
        ASSERT_TRUE(store->save().has_value());
        auto again = StoreFile::open(file);
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_FALSE(again->set_aside().has_value());
        EXPECT_EQ(again->entries(), (Json{{"refresh_token", "rt-new"}}));
    }
}

TEST(StoreFile, TemporaryFilesThatNoWriterHoldsAreRemovedOnSaveAndOpen) {
    TempDataHome home;
    const fs::path dir = home.app_dir();
    const fs::path file = dir / "auth.json";
    const fs::path outside = home.root() / "outside.json";
    write_file(file, R"({"refresh_token":"rt-1"})");
    write_file(outside, "not the store's");
    const std::string ended = ended_process_pid();
    const std::string own = std::to_string(::getpid());
    auto leave_copy = [&](const std::string& name) {
        write_file(dir / name, R"({"refresh_token":"rt-copy"})");
    };
    // Not leftovers of this store: another file's and a name of another shape.
    const std::vector<std::string> kept = {"auth.json", "auth.json.tmp-notes",
                                           "other.json.tmp-" + ended + "-1"};
    for (const auto& name : kept) {
        if (name != "auth.json") leave_copy(name);
    }

    // Whatever pid a name carries: no writer holds them.
    leave_copy("auth.json.tmp-" + ended + "-123456");
    leave_copy("auth.json.tmp-" + own + "-7");
    ASSERT_TRUE(write_file_atomically(file, R"({"refresh_token":"rt-2"})").has_value());
    EXPECT_EQ(names_in(dir), sorted(kept));

    leave_copy("auth.json.tmp-" + ended + "-654321");
    fs::create_symlink(outside, dir / ("auth.json.tmp-" + ended + "-9"));
    auto store = StoreFile::open(file);
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ(store->get("refresh_token"), Json("rt-2"));
    EXPECT_EQ(names_in(dir), sorted(kept));
    // A leftover link goes, not what it points to.
    EXPECT_EQ(read_file(outside), "not the store's");
}

// Sets a file's (or a link's own) last write back by an hour.
void make_old(const fs::path& path) {
    const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(StoreFile, OnlyTemporaryFilesThatNoWriterHoldsAreRemoved) {
    TempDataHome home;
    const fs::path dir = home.app_dir();
    const fs::path file = dir / "auth.json";
    const std::string ended = ended_process_pid();
    const std::string own = std::to_string(::getpid());
    // A writer holds the lock on its temporary file from its creation until
    // it is renamed. The pid in a name says nothing: in a PID namespace every
    // run of the program is pid 1, and another namespace's pids are not ours
    // to see.
    struct Case {
        std::string name;
        bool old;
        bool locked;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"auth.json.tmp-1-10", false, false, true},
        {"auth.json.tmp-1-11", true, false, true},
        {"auth.json.tmp-" + own + "-12", true, false, true},
        {"auth.json.tmp-" + own + "-17", false, false, true},
        {"auth.json.tmp-" + ended + "-13", false, false, true},
        {"auth.json.tmp-" + ended + "-14", false, true, false},
        {"auth.json.tmp-" + ended + "-15", true, true, false},
        {"auth.json.tmp-1-16", true, true, false},
        {"auth.json.tmp-" + own + "-18", false, true, false},
    };
    for (bool by_save : {false, true}) {
        SCOPED_TRACE(by_save ? "save" : "open");
        std::vector<int> locks;
        std::vector<std::string> expected = {"auth.json"};
        write_file(file, R"({"refresh_token":"rt-1"})");
        for (const auto& c : cases) {
            write_file(dir / c.name, R"({"refresh_token":"rt-copy"})");
            if (c.locked) {
                const int fd = ::open((dir / c.name).c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
                locks.push_back(fd);
            }
            if (c.old) {
                ASSERT_NO_FATAL_FAILURE(make_old(dir / c.name));
            }
            if (!c.removed) expected.push_back(c.name);
        }
        if (by_save) {
            ASSERT_TRUE(write_file_atomically(file, R"({"refresh_token":"rt-2"})").has_value());
        } else {
            ASSERT_TRUE(StoreFile::open(file).has_value());
        }
        EXPECT_EQ(names_in(dir), sorted(expected));
        for (int fd : locks) ::close(fd);
        for (const auto& c : cases) fs::remove(dir / c.name);
    }
}

// How a writer process of the saving test runs: as an ordinary child, or as
// pid 1 of a PID namespace of its own, as in a container or a sandbox.
enum class Writer { plain, own_pid_namespace };

// Runs body in a child process of the given kind and answers its pid; the
// child's exit status is body's (or 2 when its namespace was refused, with the
// reason in report).
pid_t start_writer(Writer kind, const fs::path& report, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (kind == Writer::plain) ::_exit(body());
    if (::unshare(CLONE_NEWPID) != 0) {
        write_file(report,
                   std::string("the kernel refused a PID namespace: ") + std::strerror(errno));
        ::_exit(2);
    }
    const pid_t init = ::fork();
    if (init == 0) {
        if (::getpid() != 1) {
            write_file(report, "the writer is not pid 1 of its namespace");
            ::_exit(2);
        }
        ::_exit(body());
    }
    int status = 0;
    if (init < 0 || ::waitpid(init, &status, 0) != init) ::_exit(2);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
}

// Processes of the program on one data folder, each opening and saving its
// store over and over: every save of each succeeds, no temporary file stays,
// and the file holds one writer's last save.
void save_side_by_side(const std::vector<Writer>& kinds, int saves) {
    TempDataHome home;
    const fs::path file = home.app_dir() / "auth.json";
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> writers;
    for (std::size_t n = 0; n < kinds.size(); ++n) {
        const fs::path report = home.root() / ("errors-" + std::to_string(n));
        const pid_t child = start_writer(kinds[n], report, [&, n] {
            char byte;
            (void)::read(go[0], &byte, 1);  // all start together
            std::string errors;
            for (int i = 0; i < saves; ++i) {
                auto store = StoreFile::open(file);
                if (!store) {
                    errors += store.error() + "\n";
                    continue;
                }
                store->set("refresh_token", "rt-" + std::to_string(n) + "-" + std::to_string(i));
                if (auto saved = store->save(); !saved) errors += saved.error() + "\n";
            }
            write_file(report, errors);
            return errors.empty() ? 0 : 1;
        });
        ASSERT_GE(child, 0);
        writers.push_back(child);
    }
    const std::string start(writers.size(), 'x');
    ASSERT_EQ(::write(go[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
    ::close(go[0]);
    ::close(go[1]);
    for (std::size_t n = 0; n < writers.size(); ++n) {
        int status = 0;
        ASSERT_EQ(::waitpid(writers[n], &status, 0), writers[n]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "writer " << n << ": " << read_file(home.root() / ("errors-" + std::to_string(n)));
    }
    EXPECT_EQ(names_in(home.app_dir()), (std::vector<std::string>{"auth.json"}));
    auto last = StoreFile::open(file);
    ASSERT_TRUE(last.has_value()) << last.error();
    EXPECT_FALSE(last->set_aside().has_value());
    // Each writer's last save is its last number; the later one stays.
    const std::string kept = last->get("refresh_token").value_or(Json("")).get<std::string>();
    EXPECT_TRUE(kept.ends_with("-" + std::to_string(saves - 1))) << kept;
}

TEST(StoreFile, TwoProcessesSavingOnOneFolderNeverFail) {
    save_side_by_side({Writer::plain, Writer::plain}, 300);
}

// Writers that cannot see each other's pids (each is pid 1 of its own
// namespace, or one is in a namespace and one is not) still never take each
// other's temporary files.
TEST(StoreFile, WritersInSeparatePidNamespacesNeverFail) {
    {
        SCOPED_TRACE("both in namespaces of their own");
        save_side_by_side({Writer::own_pid_namespace, Writer::own_pid_namespace}, 500);
    }
    {
        SCOPED_TRACE("one in a namespace of its own, one beside it");
        save_side_by_side({Writer::plain, Writer::own_pid_namespace}, 500);
    }
}

TEST(StoreFile, AWriteThatFailsPartWayLeavesNoTemporaryFile) {
    TempDataHome home;
    const fs::path file = home.app_dir() / "auth.json";
    write_file(file, "{\"keep\":true}");
    // While the limit holds no file may grow past 1 KiB: the write stops part way.
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{1024, old_limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto status = write_file_atomically(file, std::string(64 * 1024, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().starts_with("Cannot write ")) << status.error();
    EXPECT_EQ(read_file(file), "{\"keep\":true}");
    EXPECT_EQ(names_in(home.app_dir()), (std::vector<std::string>{"auth.json"}));
}

TEST(StoreFile, PathsLeadingOutThroughASymbolicLinkAreRefused) {
    TempDataHome home;
    const fs::path dir = home.app_dir();
    const fs::path outside = home.root() / "outside";
    fs::create_directories(dir / "stores");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, dir / "sub");
    fs::create_symlink(outside / "auth.json", dir / "linked.json");
    fs::create_directory_symlink(dir / "stores", dir / "alias");
    fs::create_directory_symlink(outside / "missing", dir / "gone");
    fs::create_symlink("loop", dir / "loop");

    for (std::string_view name : {"sub/auth.json", "sub/deeper/auth.json", "linked.json",
                                  "gone/auth.json", "alias/../sub/auth.json", "../auth.json"}) {
        auto path = store_file_path(dir, name);
        ASSERT_FALSE(path.has_value()) << name;
        EXPECT_EQ(path.error(), "Store path " + std::string(name) +
                                    " must be a relative path inside the application data folder");
    }
    EXPECT_TRUE(fs::is_empty(outside));
    auto looping = store_file_path(dir, "loop/auth.json");
    ASSERT_FALSE(looping.has_value());
    EXPECT_TRUE(looping.error().starts_with("Cannot resolve the store path loop/auth.json: "))
        << looping.error();

    // Links that stay inside are followed, also before their target exists,
    // and the folder itself may be a link.
    EXPECT_EQ(store_file_path(dir, "alias/auth.json"), dir / "alias/auth.json");
    fs::create_directory_symlink("stores/later", dir / "later");
    EXPECT_EQ(store_file_path(dir, "later/auth.json"), dir / "later/auth.json");
    const fs::path linked_dir = home.root() / "data-link";
    fs::create_directory_symlink(dir, linked_dir);
    EXPECT_EQ(store_file_path(linked_dir, "stores/auth.json"), linked_dir / "stores/auth.json");
}

}  // namespace
}  // namespace ostrel::shell
