#include "audio_pipeline/stats_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "support/foreign_entry.hpp"
#include "support/temp_data_home.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ostrel::testing::ForeignEntry;
using ostrel::testing::ForeignKind;
using ostrel::testing::read_file;
using ostrel::testing::TempDataHome;
using ostrel::testing::write_file;

TEST(StatsLog, FixedPointRoundsExactHalvesToEven) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {0.125, 2, "0.12"},        {0.375, 2, "0.38"},
        {2.0, 2, "2.00"},          {0.25, 1, "0.2"},
        {0.75, 1, "0.8"},          {1.5, 1, "1.5"},
        {0.35, 1, "0.3"},  // 0.35 is below 0.35
        {0.15, 1, "0.1"},          {0.45, 1, "0.5"},
        {1234.5678, 2, "1234.57"}, {static_cast<double>(0.3f), 1, "0.3"},
        {0.0, 1, "0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ostrel::format_fixed(c.value, c.decimals), c.text) << c.value;
    }
}

TEST(StatsLog, RecognitionLinesAlignTheirFields) {
    struct Case {
        const char* label;
        std::size_t samples;
        std::chrono::nanoseconds time;
        const char* line;
    };
    const Case cases[] = {
        {"final", 32'000, 412ms, "final   audio= 2.00s infer=  412ms rtf=0.21"},
        {"partial", 16'000, 1500ms, "partial audio= 1.00s infer= 1500ms rtf=1.50"},
        {"mic", 24'000, 90ms, "mic     audio= 1.50s infer=   90ms rtf=0.06"},
        // No audio: the real-time factor divides by 0.001 s.
        {"final", 0, 3ms, "final   audio= 0.00s infer=    3ms rtf=3.00"},
        // The milliseconds are cut, not rounded; the factor uses the nanoseconds.
        {"final", 16'000, 412'999'999ns, "final   audio= 1.00s infer=  412ms rtf=0.41"},
        {"final", 16'000, 125ms, "final   audio= 1.00s infer=  125ms rtf=0.12"},
        {"final", 2'000, 0ns, "final   audio= 0.12s infer=    0ms rtf=0.00"},
        // Values wider than their fields are written in full.
        {"final", 16'000 * 123, 123'456ms, "final   audio=123.00s infer=123456ms rtf=1.00"},
        {"longer-label", 16'000, 1s, "longer-label audio= 1.00s infer= 1000ms rtf=1.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ostrel::recognition_stats_line(c.label, c.samples, c.time), c.line);
    }
}

TEST(StatsLog, OpensInTheLogFolderAppendsAcrossRunsAndWritesTheSessionLine) {
    TempDataHome home;
    {
        auto file = ostrel::open_stats_log(48'000, 4, ostrel::ModelIndex::Base);
        ASSERT_NE(file, nullptr);
        ostrel::write_stats_line(file.get(), "final", 32'000, 412ms);
        ostrel::write_stats_text(file.get(), "backlog: dropped 1.5s of audio");
    }
    {
        auto file = ostrel::open_stats_log(16'000, 8, ostrel::ModelIndex::Base);
        ASSERT_NE(file, nullptr);
    }
    EXPECT_EQ(read_file(home.log_dir() / "stt-stats.log"),
              "session start: model=ggml-base.en.bin stream=48000Hz threads=4 build=release\n"
              "final   audio= 2.00s infer=  412ms rtf=0.21\n"
              "backlog: dropped 1.5s of audio\n"
              "session start: model=ggml-base.en.bin stream=16000Hz threads=8 build=release\n");
}

TEST(StatsLog, AFolderThatCannotBeCreatedMeansNoStatistics) {
    TempDataHome home;
    // A file where the log folder should be.
    write_file(home.log_dir(), "not a folder");
    auto file = ostrel::open_stats_log(16'000, 2, ostrel::ModelIndex::Base);
    EXPECT_EQ(file, nullptr);
    // Writing without a file does nothing and does not fail.
    ostrel::write_stats_line(nullptr, "final", 16'000, 1s);
    ostrel::write_stats_text(nullptr, "capture error: x");
    EXPECT_EQ(read_file(home.log_dir()), "not a folder");
}

// The statistics file follows the application log's rule: only a regular
// file of this user with no other name is appended to; whatever else stands
// at its name is removed, and the application log says so.
TEST(StatsLog, AppendsOnlyToAFileOfItsOwn) {
    const std::string outside_text = "a file of the user's, outside the data folder\n";
    for (ForeignKind kind :
         {ForeignKind::symbolic_link, ForeignKind::hard_link, ForeignKind::fifo}) {
        SCOPED_TRACE(ostrel::testing::kind_words(kind));
        TempDataHome home;
        const fs::path stats = home.log_dir() / "stt-stats.log";
        const fs::path outside = home.root() / "outside.txt";
        write_file(outside, outside_text);
        ForeignEntry entry(kind, stats, outside);

        EXPECT_NE(ostrel::open_stats_log(16'000, 2, ostrel::ModelIndex::Base), nullptr);

        EXPECT_EQ(read_file(outside), outside_text);
        EXPECT_EQ(entry.written_into_fifo(), "");
        struct stat info {};
        ASSERT_EQ(::lstat(stats.c_str(), &info), 0);
        // Read only when it is a regular file: a FIFO would hold the reader.
        ASSERT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(read_file(stats),
                  "session start: model=ggml-base.en.bin stream=16000Hz threads=2 build=release\n");
        const std::string log = read_file(home.log_dir() / "ostrel.log");
        EXPECT_NE(
            log.find("] stt-stats.log in the log folder was " + ostrel::testing::kind_words(kind) +
                     ", not a log file of this user; it was removed and a new file "
                     "started\n"),
            std::string::npos)
            << log;
    }
}
