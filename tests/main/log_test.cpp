/*
 * Tests the application log: its paths follow the data home, log_line stamps and appends lines and
 * starts afresh past kLogSizeLimit, concurrent writers keep whole lines, and a log name held by
 * anything but a plain file of this user is replaced with a notice. clean_log_dir removes old
 * files and redact_path_word hides path-like words. The helpers split a log into lines, strip time
 * stamps and check with lstat that an entry is a regular file of this user with a single name.
 */
#include "main/log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

#include "support/foreign_entry.hpp"
#include "support/temp_data_home.hpp"

namespace fs = std::filesystem;
using ostrel::testing::ForeignEntry;
using ostrel::testing::ForeignKind;
using ostrel::testing::read_file;
using ostrel::testing::TempDataHome;
using ostrel::testing::write_file;

namespace {

// Splits on line feeds without an empty element for a trailing one: "a\nb\n" gives a and b,
// "a\n\nb" gives a, "" and b, and "" gives nothing.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // When no line feed remains, end is npos and the length wraps to take the rest of the
        // text, after which the loop stops.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The stamp is "[YYYY-MM-DD HH:MM:SS]" and one space; group 1 captures the message.
const std::regex kStamped(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] (.*)$)");

// The messages of a log's text, without their time stamps.
std::vector<std::string> messages_of(const std::string& text) {
    std::vector<std::string> messages;
    for (const auto& line : lines_of(text)) {
        std::smatch match;
        // A line without a stamp is kept whole, as the continuation of a multi-line message.
        messages.push_back(std::regex_match(line, match, kStamped) ? match[1].str() : line);
    }
    return messages;
}

// Whether path names a regular file of this user and no other name leads to it.
::testing::AssertionResult is_own_file(const fs::path& path) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a link at the name fails as not a regular file.
    if (::lstat(path.c_str(), &info) != 0) return ::testing::AssertionFailure() << "missing";
    if (!S_ISREG(info.st_mode)) {
        return ::testing::AssertionFailure()
               << "not a regular file (mode " << std::oct << info.st_mode << ")";
    }
    if (info.st_uid != ::geteuid()) return ::testing::AssertionFailure() << "of another user";
    // More than one link count means another name, such as a hard link, leads to the same file.
    if (info.st_nlink != 1) return ::testing::AssertionFailure() << info.st_nlink << " names";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(LogPaths, FollowTheDataHome) {
    TempDataHome home;
    EXPECT_EQ(ostrel::log_dir(), home.log_dir());
    EXPECT_EQ(ostrel::log_file_path(), home.log_dir() / "ostrel.log");
    // The paths are only computed; neither call creates the folder.
    EXPECT_FALSE(fs::exists(home.log_dir())) << "log_dir must not create the folder";
}

TEST(LogLine, CreatesTheFolderAndStampsEachLine) {
    TempDataHome home;
    ostrel::log_line("first");
    // The embedded line feed is written as is, so this call adds two lines to the file.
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
    // The stamp is local time, so tm_isdst -1 lets mktime work out daylight saving itself.
    parsed.tm_isdst = -1;
    std::time_t stamped = std::mktime(&parsed);
    EXPECT_GE(stamped, before);
    // The stamp has one-second resolution and must fall between the two readings of the clock.
    EXPECT_LE(stamped, after);
}

TEST(LogLine, AFileOfExactlyTheLimitGetsOneMoreLineThenStartsAfresh) {
    TempDataHome home;
    const fs::path file = home.log_dir() / "ostrel.log";
    // A file of exactly the limit is not yet over it, so the next line is still appended.
    write_file(file, std::string(ostrel::kLogSizeLimit, 'a'));
    ostrel::log_line("appended");
    EXPECT_GT(fs::file_size(file), ostrel::kLogSizeLimit);
    // The file is now over the limit, so this line replaces its contents and is the only line
    // left.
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
    // Eight threads of 200 lines give 1600 lines, and each must match the stamp pattern whole, so
    // no two writes were mixed within a line.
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

// The log is appended only to a regular file of this user with no other
// name. Whatever else stands at its name is removed by that name (never what
// it leads to) and a new log starts with a line that says so, once.
TEST(LogLine, AppendsOnlyToAFileOfItsOwn) {
    const std::string outside_text = "a file of the user's, outside the data folder\n";
    struct Case {
        const char* name;
        std::optional<ForeignKind> kind;  // none: the log file of earlier lines
    };
    const Case cases[] = {
        {"the log of earlier lines", std::nullopt},
        {"a symbolic link", ForeignKind::symbolic_link},
        {"a hard link", ForeignKind::hard_link},
        {"a FIFO", ForeignKind::fifo},
        {"a socket", ForeignKind::socket},
        {"an empty folder", ForeignKind::empty_folder},
        {"a file of another user", ForeignKind::file_of_another_user},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This case runs only as root, since only root can give a file another owner.
        if (c.kind == ForeignKind::file_of_another_user && ::geteuid() != 0) continue;
        TempDataHome home;
        const fs::path log = home.log_dir() / "ostrel.log";
        const fs::path outside = home.root() / "outside.txt";
        write_file(outside, outside_text);
        std::optional<ForeignEntry> entry;
        if (c.kind) {
            // ForeignEntry puts an entry of the given kind at the log's name, tied to the outside
            // file where the kind allows.
            entry.emplace(*c.kind, log, outside);
        } else {
            // A plain log left by earlier lines is continued, not replaced.
            write_file(log, "[2026-01-01 00:00:00] earlier\n");
        }

        ostrel::log_line("first");
        ostrel::log_line("second");

        // The outside file is unchanged, so nothing was written through a link or into a shared
        // file.
        EXPECT_EQ(read_file(outside), outside_text);
        if (entry) EXPECT_EQ(entry->written_into_fifo(), "");
        ASSERT_TRUE(is_own_file(log));
        // The notice comes once, before the first message, although two lines are logged.
        const std::vector<std::string> expected =
            c.kind ? std::vector<std::string>{"ostrel.log in the log folder was " +
                                                  ostrel::testing::kind_words(*c.kind) +
                                                  ", not a log file of this user; it was removed "
                                                  "and a new file started",
                                              "first", "second"}
                   : std::vector<std::string>{"earlier", "first", "second"};
        EXPECT_EQ(messages_of(read_file(log)), expected);
    }
}

// A folder with contents cannot be removed: the log goes on without a file.
TEST(LogLine, AFolderWithContentsAtTheNameDropsTheLines) {
    TempDataHome home;
    const fs::path log = home.log_dir() / "ostrel.log";
    write_file(log / "inside.txt", "kept");
    ostrel::log_line("dropped");
    // symlink_status checks the entry at the name itself, which must still be the folder with its
    // one file.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(log)));
    EXPECT_EQ(read_file(log / "inside.txt"), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(log), fs::directory_iterator()), 1);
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
    // 259,200 seconds is three days: three days and 300 ms old is kept while three days and one
    // second is deleted, so the cut lies within that second; a time in the future is kept.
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
        // The time is set after writing, since writing would make it the current time.
        fs::last_write_time(dir / c.name, c.written);
    }
    fs::create_directories(dir / "old-folder");
    write_file(dir / "old-folder" / "inner.log", "x");
    fs::last_write_time(dir / "old-folder" / "inner.log", now - std::chrono::hours(24 * 30));
    // The folder and its file are thirty days old, yet both must stay.
    fs::last_write_time(dir / "old-folder", now - std::chrono::hours(24 * 30));

    ostrel::clean_log_dir();

    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;
    EXPECT_TRUE(fs::exists(dir / "old-folder" / "inner.log")) << "sub-folders are not visited";
}

TEST(CleanLogDir, MissingFolderIsFine) {
    TempDataHome home;
    ostrel::clean_log_dir();
    // With no folder the call does nothing and does not create one.
    EXPECT_FALSE(fs::exists(home.log_dir()));
}

TEST(RedactPathWord, Cases) {
    struct Case {
        const char* word;
        const char* expected;
    };
    // Backslashes, a drive letter, a scheme, a leading slash or two slashes make a path; a single
    // slash between digits, clock times and a trailing colon do not, and the empty word stays
    // empty.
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
