/*
 * Tests crash handling: panic_text turns a caught exception into report text, panic_hook writes a
 * stamped CRASH line to the log and rewrites CRASH.txt in the log folder, spawn_thread and
 * run_guarded catch a panic and report it, and after install_panic_hook a panic nothing catches
 * ends the process with kPanicExitCode. expect_crash_report checks the report's exact layout and
 * the matching log line.
 */
#include "main/panic.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "build_settings.hpp"
#include "main/log.hpp"
#include "support/foreign_entry.hpp"
#include "support/temp_data_home.hpp"

namespace fs = std::filesystem;
using ostrel::testing::ForeignEntry;
using ostrel::testing::ForeignKind;
using ostrel::testing::read_file;
using ostrel::testing::TempDataHome;
using ostrel::testing::write_file;

namespace {

void expect_crash_report(const TempDataHome& home, const std::string& text) {
    const std::string report = read_file(home.log_dir() / "CRASH.txt");
    // In ECMAScript std::regex, "[^]" matches any character including a line feed, so multi-line
    // error text is captured whole.
    const std::regex layout(
        "Ostrel stopped unexpectedly at \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\n"
        "\n"
        "Error: ([^]*)\n"
        "\n"
        "Please send this file to ([^\n]*)\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(report, match, layout)) << report;
    EXPECT_EQ(match[1], text);
    // The address comes from the build settings, so the test holds whatever address the build
    // uses.
    EXPECT_EQ(match[2], ostrel::build_settings::support_email);
    const std::string log = read_file(home.log_dir() / "ostrel.log");
    // The log line follows the closing bracket of the stamp, and its text may span lines.
    EXPECT_NE(log.find("] CRASH: " + text + "\n"), std::string::npos) << log;
}

}  // namespace

TEST(PanicText, TextPayloadsKeepTheirMessageOthersAreUnexpected) {
    auto text_of = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return ostrel::panic_text(std::current_exception());
        }
        // Reached only when nothing was thrown, so a missing throw shows as a mismatch.
        return std::string("not thrown");
    };
    EXPECT_EQ(text_of([] { ostrel::panic("model missing"); }), "model missing");
    EXPECT_EQ(text_of([] { throw std::runtime_error("runtime"); }), "runtime");
    EXPECT_EQ(text_of([] { throw std::string("string payload"); }), "string payload");
    EXPECT_EQ(text_of([] { throw "literal payload"; }), "literal payload");
    // A payload that is not text gives "unexpected error".
    EXPECT_EQ(text_of([] { throw 42; }), "unexpected error");
}

TEST(PanicHook, WritesTheLogLineAndTheReport) {
    TempDataHome home;
    ostrel::panic_hook("index out of range");
    expect_crash_report(home, "index out of range");
}

TEST(PanicHook, ReportIsRewrittenForTheLatestPanic) {
    TempDataHome home;
    ostrel::panic_hook("first failure");
    ostrel::panic_hook("second\nfailure");
    // The report is rewritten, not appended to, so only the latest text remains.
    expect_crash_report(home, "second\nfailure");
}

// The report replaces whatever stands at CRASH.txt: nothing is written
// through a link or into another name's file, and a FIFO is not waited on.
TEST(PanicHook, TheReportReplacesWhatStandsAtItsName) {
    const std::string outside_text = "a file of the user's, outside the data folder\n";
    for (ForeignKind kind :
         {ForeignKind::symbolic_link, ForeignKind::hard_link, ForeignKind::fifo}) {
        SCOPED_TRACE(ostrel::testing::kind_words(kind));
        TempDataHome home;
        const fs::path report = home.log_dir() / "CRASH.txt";
        const fs::path outside = home.root() / "outside.txt";
        write_file(outside, outside_text);
        ForeignEntry entry(kind, report, outside);

        ostrel::panic_hook("index out of range");

        EXPECT_EQ(read_file(outside), outside_text);
        EXPECT_EQ(entry.written_into_fifo(), "");
        struct stat info {};
        ASSERT_EQ(::lstat(report.c_str(), &info), 0);
        // Read only when it is a regular file: a FIFO would hold the reader.
        ASSERT_TRUE(S_ISREG(info.st_mode));
        // A link count of one shows the report is a new file, not the hard-linked outside file.
        EXPECT_EQ(info.st_nlink, 1u);
        expect_crash_report(home, "index out of range");
        std::set<std::string> names;
        for (const auto& file : fs::directory_iterator(home.log_dir())) {
            names.insert(file.path().filename().string());
        }
        // Only the report and the log remain, so the replacement left no other file behind.
        EXPECT_EQ(names, (std::set<std::string>{"CRASH.txt", "ostrel.log"}));
    }
}

TEST(SpawnThread, APanicEndsOnlyThatThreadAfterTheReport) {
    TempDataHome home;
    bool after_panic = false;
    auto thread = ostrel::spawn_thread([&] {
        ostrel::panic("worker failed");
        // Never runs: the panic unwinds the thread's function, and join still returns normally.
        after_panic = true;
    });
    thread.join();
    EXPECT_FALSE(after_panic);
    expect_crash_report(home, "worker failed");
}

TEST(SpawnThread, ANonTextPayloadIsAnUnexpectedError) {
    TempDataHome home;
    ostrel::spawn_thread([] { throw 7; }).join();
    expect_crash_report(home, "unexpected error");
}

TEST(RunGuarded, ReportsWhetherTheWorkEnded) {
    TempDataHome home;
    // run_guarded returns true when the work returns, and then no report is written.
    EXPECT_TRUE(ostrel::run_guarded([] {}));
    EXPECT_FALSE(std::filesystem::exists(home.log_dir() / "CRASH.txt"));
    EXPECT_FALSE(ostrel::run_guarded([] { ostrel::panic("task failed"); }));
    expect_crash_report(home, "task failed");
}

TEST(PanicHookDeathTest, AnUncaughtPanicOnTheMainThreadExitsWith101) {
    // The fast style runs the statement in a forked child, which sees the folders the parent made;
    // the report the child writes stays on disk for the checks after it exits.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDataHome home;
    // Throwing out of the noexcept lambda calls std::terminate, which the installed hook must turn
    // into the panic exit code after writing the report.
    EXPECT_EXIT(
        {
            ostrel::install_panic_hook();
            // A panic that nothing catches, as when it leaves main().
            []() noexcept { ostrel::panic("Error running Ostrel: no display"); }();
        },
        ::testing::ExitedWithCode(ostrel::kPanicExitCode), "");
    expect_crash_report(home, "Error running Ostrel: no display");
}
