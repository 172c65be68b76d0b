/*
 * Checks how MicrophoneGrant remembers a microphone permission. Given a file path, record() leaves
 * a regular file there, creating missing parent folders, and a later instance on the same path
 * reads the grant back; without a path the grant lives only in that instance. When the file cannot
 * be written, the grant still holds in memory and a message is logged. Each test gets its own
 * fresh folder from mkdtemp, removed after the test.
 */
#include "shell/microphone_grant.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_data_home.hpp"

namespace ostrel::shell {
namespace {

namespace fs = std::filesystem;

class MicrophoneGrantTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ostrel-mic-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(folder_, ec);
    }
    fs::path folder_;
};

TEST_F(MicrophoneGrantTest, AGrantIsRememberedByTheNextRun) {
    // Neither "webview" nor the file exists yet.
    const fs::path file = folder_ / "webview" / "microphone-granted";
    {
        MicrophoneGrant first_run(file);
        EXPECT_FALSE(first_run.granted());
        first_run.record();
        EXPECT_TRUE(first_run.granted());
    }
    EXPECT_TRUE(fs::is_regular_file(file));
    // A fresh instance knows only what it reads from the file.
    EXPECT_TRUE(MicrophoneGrant(file).granted());
    // Another profile knows nothing of it.
    EXPECT_FALSE(MicrophoneGrant(folder_ / "other" / "microphone-granted").granted());
}

TEST_F(MicrophoneGrantTest, WithoutAFileTheGrantHoldsForThisRunOnly) {
    MicrophoneGrant grant;
    EXPECT_FALSE(grant.granted());
    grant.record();
    EXPECT_TRUE(grant.granted());
    // A new instance without a file starts ungranted again.
    EXPECT_FALSE(MicrophoneGrant().granted());
}

TEST_F(MicrophoneGrantTest, AFileThatCannotBeWrittenKeepsTheGrantForThisRunAndSaysSo) {
    ostrel::testing::TempDataHome data_home;  // the log goes there
    // A regular file where the folder should be: no one can write below it.
    ostrel::testing::write_file(folder_ / "blocked", "");
    const fs::path file = folder_ / "blocked" / "microphone-granted";
    MicrophoneGrant grant(file);
    grant.record();
    EXPECT_TRUE(grant.granted());
    // Nothing was written, so the next run would start ungranted.
    EXPECT_FALSE(MicrophoneGrant(file).granted());
    const std::string log = ostrel::testing::read_file(data_home.log_dir() / "ostrel.log");
    // The message names the path that failed.
    EXPECT_NE(log.find("Could not remember the microphone permission in " + file.string() +
                       ": the page will ask again at the next start"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace ostrel::shell
