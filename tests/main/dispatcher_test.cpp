/*
 * Tests the command dispatcher: each test builds a request with make_request around a
 * RecordingResponder, hands it to invoke_handler along with the fixture's managed states, and
 * checks the answer the recorder captured. invoke_handler returns whether the name belongs to its
 * table. Argument errors come back as rejected answers whose text names the key, the command and
 * the reason. The log commands read and write ostrel.log under the log folder of the fixture's
 * TempDataHome, which ostrel's log paths follow.
 */
#include "main/dispatcher.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/recording_responder.hpp"
#include "support/temp_data_home.hpp"

using ostrel::Json;
using ostrel::testing::Answer;
using ostrel::testing::make_request;
using ostrel::testing::read_file;
using ostrel::testing::RecordingResponder;
using ostrel::testing::TempDataHome;
using ostrel::testing::write_file;

namespace {

// Members are built in declaration order, so home_ exists before the states and is destroyed after
// them, and states_ is built from app_state_ and pipeline_, which must already exist.
class DispatcherTest : public ::testing::Test {
protected:
    // Dispatches a synchronous command and returns its answer.
    Answer call(const std::string& name, Json args = Json::object()) {
        // Each call gets its own recorder, so answers never carry over between commands in one
        // test.
        RecordingResponder recorder;
        // A true return only means the name was found; the answer itself is read from the
        // recorder.
        EXPECT_TRUE(ostrel::invoke_handler(make_request(name, std::move(args), recorder), states_));
        auto answer = recorder.answer();
        EXPECT_TRUE(answer.has_value()) << name << " was not answered";
        // EXPECT rather than ASSERT above, because gtest's ASSERT macros only work in functions
        // returning void; a missing answer yields an empty Answer so the caller's checks fail
        // instead of dereferencing an empty optional.
        if (!answer) return {};
        // calls counts how often the responder was used, so a handler that answers twice is caught
        // here.
        EXPECT_EQ(answer->calls, 1) << name << " answered more than once";
        return *answer;
    }

    TempDataHome home_;
    ostrel::AppState app_state_;
    ostrel::PipelineMutex pipeline_;
    ostrel::ManagedStates states_{app_state_, pipeline_};
};

}  // namespace

TEST_F(DispatcherTest, NamesOutsideTheTableAreLeftToTheShell) {
    // Matching is exact: a different case, a trailing space or an empty name all miss,
    // invoke_handler returns false and no answer is sent.
    for (const char* name : {"Log_from_js", "log_from_js ", "", "LOG_FROM_JS", "unknown"}) {
        RecordingResponder recorder;
        EXPECT_FALSE(ostrel::invoke_handler(make_request(name, Json::object(), recorder), states_))
            << name;
        EXPECT_FALSE(recorder.answer().has_value()) << name;
    }
}

TEST_F(DispatcherTest, BytesPayloadFailsAtTheFirstPageArgument) {
    struct Case {
        const char* command;
        const char* first_key;
    };
    // Each command is paired with the first key it reads; the error names that key, so parsing
    // stops at the first argument and never reaches the later ones.
    const Case cases[] = {
        {"api_request", "method"},         {"admin_request", "method"},
        {"log_from_js", "message"},        {"get_recent_logs", "lines"},
        {"start_audio_pipeline", "vocab"}, {"try_register_shortcut", "modifiers"},
    };
    for (const auto& c : cases) {
        RecordingResponder recorder;
        auto request = make_request(c.command, Json(), recorder);
        // The request is built with a JSON placeholder and its args replaced by raw bytes, the
        // other kind of payload a request can carry.
        request.args = std::vector<unsigned char>{1, 2, 3};
        EXPECT_TRUE(ostrel::invoke_handler(std::move(request), states_)) << c.command;
        // wait, not answer, allows for an answer that arrives after invoke_handler returns; the
        // five-second bound keeps a lost answer from hanging the test.
        auto answer = recorder.wait(std::chrono::seconds(5));
        ASSERT_TRUE(answer) << c.command;
        // The text is "invalid args `key` for command `name`: " followed by the reason, here the
        // bytes-payload reason that repeats the command and key without quotes.
        EXPECT_EQ(answer->error, std::string("invalid args `") + c.first_key + "` for command `" +
                                     c.command + "`: command " + c.command +
                                     " expected a value for key " + c.first_key +
                                     " but the IPC call used a bytes payload");
    }
}

TEST_F(DispatcherTest, LogFromJsWritesOnePrefixedLine) {
    auto answer = call("log_from_js", {{"message", "hi"}});
    EXPECT_TRUE(answer.resolved);
    EXPECT_TRUE(answer.value.is_null());
    // The line is a 19-character local stamp such as "2024-05-01 12:00:00" in brackets, then "[JS]
    // ", the message and exactly one line feed.
    const std::string log = read_file(home_.log_dir() / "ostrel.log");
    EXPECT_TRUE(std::regex_match(log, std::regex(R"(\[[-0-9: ]{19}\] \[JS\] hi\n)"))) << log;
}

TEST_F(DispatcherTest, ArgumentErrorsNameKeyCommandAndReason) {
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // A negative number is an invalid value, while a float, null or string is an invalid type: the
    // string "3" is not converted to a count.
    const Case cases[] = {
        {"log_from_js", Json::object(),
         "invalid args `message` for command `log_from_js`: command log_from_js missing required "
         "key message"},
        {"log_from_js",
         {{"message", 5}},
         "invalid args `message` for command `log_from_js`: invalid type: integer `5`, expected a "
         "string"},
        {"log_from_js",
         {{"message", nullptr}},
         "invalid args `message` for command `log_from_js`: invalid type: null, expected a string"},
        {"get_recent_logs",
         {{"lines", -1}},
         "invalid args `lines` for command `get_recent_logs`: invalid value: integer `-1`, "
         "expected usize"},
        {"get_recent_logs",
         {{"lines", 1.5}},
         "invalid args `lines` for command `get_recent_logs`: invalid type: floating point `1.5`, "
         "expected usize"},
        {"get_recent_logs",
         {{"lines", "3"}},
         "invalid args `lines` for command `get_recent_logs`: invalid type: string \"3\", "
         "expected usize"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        EXPECT_FALSE(answer.resolved) << c.command;
        EXPECT_EQ(answer.error, c.error);
    }
    // A rejected argument stops the command before its body, so not even the log file is created.
    EXPECT_FALSE(std::filesystem::exists(home_.log_dir() / "ostrel.log")) << "nothing is logged";
}

TEST_F(DispatcherTest, BytesPayloadIsAnArgumentError) {
    RecordingResponder recorder;
    auto request = make_request("log_from_js", Json(), recorder);
    // The bytes spell "hi", yet the command still fails, because message is read only from a keyed
    // value.
    request.args = std::vector<unsigned char>{'h', 'i'};
    ASSERT_TRUE(ostrel::invoke_handler(std::move(request), states_));
    // answer() is read at once, with no wait: log_from_js answers before invoke_handler returns.
    auto answer = recorder.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error,
              "invalid args `message` for command `log_from_js`: command log_from_js expected a "
              "value for key message but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, GetLogPathAnswersTheLogFile) {
    auto answer = call("get_log_path");
    ASSERT_TRUE(answer.resolved);
    // The path is answered as a string, whether or not the file exists yet.
    EXPECT_EQ(answer.value, (home_.log_dir() / "ostrel.log").string());
}

TEST_F(DispatcherTest, GetRecentLogsCases) {
    struct Case {
        const char* file;  // null: no log file
        Json args;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, Json::object(), "No logs yet."},
        {nullptr, {{"lines", 0}}, ""},
        {"", Json::object(), ""},
        {"a\nb\nc\n", {{"lines", 2}}, "b\nc"},
        {"a\nb\nc\n", {{"lines", 20}}, "a\nb\nc"},
        {"a\nb\nc\n", {{"lines", nullptr}}, "a\nb\nc"},
        {"a\r\nb\r\n", Json::object(), "a\nb"},
        {"a\nb\ntail", {{"lines", 1}}, "tail"},
        {"a\n\n\nb\n", {{"lines", 3}}, "\n\nb"},
        {"bad \xff utf8\n", Json::object(), "No logs yet."},
    };
    for (const auto& c : cases) {
        // Removing the whole folder makes each case start without a file, which the no-file cases
        // rely on.
        std::filesystem::remove_all(home_.log_dir());
        if (c.file != nullptr) write_file(home_.log_dir() / "ostrel.log", c.file);
        auto answer = call("get_recent_logs", c.args);
        ASSERT_TRUE(answer.resolved) << answer.error;
        EXPECT_EQ(answer.value, c.expected) << (c.file ? c.file : "(no file)") << " " << c.args;
    }
}

TEST_F(DispatcherTest, GetRecentLogsDefaultsToFifty) {
    std::string text;
    for (int i = 1; i <= 60; ++i) text += "line " + std::to_string(i) + "\n";
    write_file(home_.log_dir() / "ostrel.log", text);
    auto answer = call("get_recent_logs");
    ASSERT_TRUE(answer.resolved);
    const std::string value = answer.value.get<std::string>();
    EXPECT_EQ(value.substr(0, 8), "line 11\n");
    EXPECT_EQ(value.substr(value.size() - 7), "line 60");
    EXPECT_EQ(std::count(value.begin(), value.end(), '\n'), 49);
}
