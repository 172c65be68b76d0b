#include "shell/store_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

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

TEST(StoreFile, UnreadableContentIsAnErrorAndIsNotOverwritten) {
    TempDataHome home;
    const fs::path file = home.app_dir() / "auth.json";
    for (std::string content : {"not json", "[1,2]", "\"text\""}) {
        write_file(file, content);
        auto store = StoreFile::open(file);
        EXPECT_FALSE(store.has_value()) << content;
        EXPECT_EQ(read_file(file), content);
    }
}

TEST(StoreFile, PathsStayInsideTheDataFolder) {
    const fs::path base = "/data/app";
    EXPECT_EQ(store_file_path(base, "auth.json"), base / "auth.json");
    EXPECT_EQ(store_file_path(base, "stores/a.json"), base / "stores/a.json");
    EXPECT_EQ(store_file_path(base, "./a.json"), base / "a.json");
    for (std::string_view bad :
         {"", "/etc/passwd", "../auth.json", "a/../../b.json", "..", "stores/.."}) {
        auto path = store_file_path(base, bad);
        EXPECT_FALSE(path.has_value()) << bad;
    }
}

}  // namespace
}  // namespace ostrel::shell
