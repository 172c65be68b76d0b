#include "main/log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "support/temp_data_home.hpp"

namespace fs = std::filesystem;
using ostrel::testing::read_file;
using ostrel::testing::TempDataHome;
using ostrel::testing::write_file;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

const std::regex kStamped(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] (.*)$)");

}  // namespace

TEST(LogPaths, FollowTheDataHome) {
    TempDataHome home;
    EXPECT_EQ(ostrel::log_dir(), home.log_dir());
    EXPECT_EQ(ostrel::log_file_path(), home.log_dir() / "ostrel.log");
    EXPECT_FALSE(fs::exists(home.log_dir())) << "log_dir must not create the folder";
}

TEST(LogLine, CreatesTheFolderAndStampsEachLine) {
    TempDataHome home;
    ostrel::log_line("first");
    ostrel::log_line("two\nlines");
    const std::string text = read_file(home.log_dir() / "ostrel.log");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 3u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, kStamped)) << lines[0];
    EXPECT_EQ(match[1], "first");
    ASSERT_TRUE(std::regex_match(lines[1], match, kStamped)) << lines[1];
    EXPECT_EQ(match[1], "two");
    EXPECT_EQ(lines[2], "lines") << "an embedded line feed continues without a time stamp";
}

TEST(LogLine, TimeStampIsTheLocalWallClock) {
    TempDataHome home;
    std::time_t before = std::time(nullptr);
    ostrel::log_line("x");
    std::time_t after = std::time(nullptr);
    auto line = lines_of(read_file(home.log_dir() / "ostrel.log")).at(0);
    std::tm parsed{};
    ASSERT_NE(strptime(line.c_str(), "[%Y-%m-%d %H:%M:%S]", &parsed), nullptr);
    parsed.tm_isdst = -1;
    std::time_t stamped = std::mktime(&parsed);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
}

TEST(LogLine, AFileOfExactlyTheLimitGetsOneMoreLineThenStartsAfresh) {
    TempDataHome home;
    const fs::path file = home.log_dir() / "ostrel.log";
    write_file(file, std::string(ostrel::kLogSizeLimit, 'a'));
    ostrel::log_line("appended");
    EXPECT_GT(fs::file_size(file), ostrel::kLogSizeLimit);
    ostrel::log_line("fresh");
    auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, kStamped));
    EXPECT_EQ(match[1], "fresh");
}

TEST(LogLine, ConcurrentWritersLoseNoLine) {
    TempDataHome home;
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                ostrel::log_line("thread " + std::to_string(t) + " line " + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    auto lines = lines_of(read_file(home.log_dir() / "ostrel.log"));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, kStamped)) << line;
}

TEST(LogLine, DropsTheMessageWhenTheFolderCannotBeCreated) {
    TempDataHome home;
    // A file where the application folder should be.
    write_file(home.app_dir(), "not a folder");
    ostrel::log_line("lost");  // must neither throw nor crash
    EXPECT_EQ(read_file(home.app_dir()), "not a folder");
}

TEST(CleanLogDir, DeletesOnlyFilesOlderThanThreeDays) {
    TempDataHome home;
    const fs::path dir = home.log_dir();
    const auto now = fs::file_time_type::clock::now();
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    struct Case {
        const char* name;
        fs::file_time_type written;
        bool kept;
    };
    const Case cases[] = {
        {"fresh.log", now, true},
        {"just-inside.log",
         now - duration_cast<fs::file_time_type::duration>(seconds(259'200) + milliseconds(300)),
         true},
        {"just-outside.log", now - duration_cast<fs::file_time_type::duration>(seconds(259'201)),
         false},
        {"ancient.log", now - duration_cast<fs::file_time_type::duration>(seconds(10'000'000)),
         false},
        {"future.log", now + duration_cast<fs::file_time_type::duration>(seconds(3600)), true},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, "x");
        fs::last_write_time(dir / c.name, c.written);
    }
    fs::create_directories(dir / "old-folder");
    write_file(dir / "old-folder" / "inner.log", "x");
    fs::last_write_time(dir / "old-folder" / "inner.log", now - std::chrono::hours(24 * 30));
    fs::last_write_time(dir / "old-folder", now - std::chrono::hours(24 * 30));

    ostrel::clean_log_dir();

    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;
    EXPECT_TRUE(fs::exists(dir / "old-folder" / "inner.log")) << "sub-folders are not visited";
}

TEST(CleanLogDir, MissingFolderIsFine) {
    TempDataHome home;
    ostrel::clean_log_dir();
    EXPECT_FALSE(fs::exists(home.log_dir()));
}

TEST(RedactPathWord, Cases) {
    struct Case {
        const char* word;
        const char* expected;
    };
    const Case cases[] = {
        {R"(C:\Users\me\model.bin)", "<path>"},
        {"dir\\file", "<path>"},
        {"C:/models", "<path>"},
        {"https://host", "<path>"},
        {"1/2", "1/2"},
        {"/usr/share", "<path>"},
        {"a/b/c", "<path>"},
        {"12:30:15", "12:30:15"},
        {"ratio:", "ratio:"},
        {"", ""},
        {"plain", "plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(ostrel::redact_path_word(c.word), c.expected) << c.word;
}
