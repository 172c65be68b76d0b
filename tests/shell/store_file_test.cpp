#include "shell/store_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_data_home.hpp"

namespace ostrel::shell {
namespace {

namespace fs = std::filesystem;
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

TEST(StoreFile, TemporaryFilesLeftByAnEndedProcessAreRemovedOnSaveAndOpen) {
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
    // Not leftovers of this store: another file's, a name of another shape,
    // and one that a save of this process may still be writing.
    const std::vector<std::string> kept = {"auth.json", "auth.json.tmp-notes",
                                           "auth.json.tmp-" + own + "-7",
                                           "other.json.tmp-" + ended + "-1"};
    for (const auto& name : kept) {
        if (name != "auth.json") leave_copy(name);
    }

    leave_copy("auth.json.tmp-" + ended + "-123456");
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

TEST(StoreFile, OnlyTemporaryFilesWhoseWriterIsGoneAreRemoved) {
    TempDataHome home;
    const fs::path dir = home.app_dir();
    const fs::path file = dir / "auth.json";
    const std::string ended = ended_process_pid();
    const std::string own = std::to_string(::getpid());
    // Pid 1 always runs; in a PID namespace every run of the program is pid 1.
    struct Case {
        std::string name;
        bool old;
        bool locked;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"auth.json.tmp-1-10", false, false, false},          // its writer may be at work
        {"auth.json.tmp-1-11", true, false, true},            // an earlier run's, as pid 1
        {"auth.json.tmp-" + own + "-12", true, false, true},  // an earlier run's, as this pid
        {"auth.json.tmp-" + ended + "-13", false, false, true},
        // A writer holds the lock: whatever its name says, it is at work.
        {"auth.json.tmp-" + ended + "-14", false, true, false},
        {"auth.json.tmp-" + ended + "-15", true, true, false},
        {"auth.json.tmp-1-16", true, true, false},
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

// Two processes of the program on one data folder, each saving its store
// over and over: every save of each succeeds, and no temporary file stays.
TEST(StoreFile, TwoProcessesSavingOnOneFolderNeverFail) {
    TempDataHome home;
    const fs::path file = home.app_dir() / "auth.json";
    constexpr int kSaves = 300;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> writers;
    for (int n = 0; n < 2; ++n) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(go[1]);
            char byte;
            (void)::read(go[0], &byte, 1);  // both start together
            std::string errors;
            for (int i = 0; i < kSaves; ++i) {
                auto store = StoreFile::open(file);
                if (!store) {
                    errors += store.error() + "\n";
                    continue;
                }
                store->set("refresh_token", "rt-" + std::to_string(n) + "-" + std::to_string(i));
                if (auto saved = store->save(); !saved) errors += saved.error() + "\n";
            }
            write_file(home.root() / ("errors-" + std::to_string(n)), errors);
            ::_exit(errors.empty() ? 0 : 1);
        }
        writers.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (std::size_t n = 0; n < writers.size(); ++n) {
        int status = 0;
        ASSERT_EQ(::waitpid(writers[n], &status, 0), writers[n]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << read_file(home.root() / ("errors-" + std::to_string(n)));
    }
    EXPECT_EQ(names_in(home.app_dir()), (std::vector<std::string>{"auth.json"}));
    auto last = StoreFile::open(file);
    ASSERT_TRUE(last.has_value()) << last.error();
    EXPECT_FALSE(last->set_aside().has_value());
    // Each writer's last save is its last number; the later one stays.
    const std::string kept = last->get("refresh_token").value_or(Json("")).get<std::string>();
    EXPECT_TRUE(kept.ends_with("-" + std::to_string(kSaves - 1))) << kept;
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
