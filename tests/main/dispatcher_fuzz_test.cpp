// Feeds every command thousands of random and malformed argument objects: the
// dispatcher must never crash, and must answer each call exactly once, with a
// JSON value or one line of English.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "api_client/http_client.hpp"
#include "api_client/relay_command.hpp"
#include "audio/output_capture.hpp"
#include "main/diagnostic_capture_commands.hpp"
#include "main/dispatcher.hpp"
#include "support/child_process.hpp"
#include "support/http_test_server.hpp"
#include "support/pipeline_doubles.hpp"
#include "support/recording_responder.hpp"
#include "support/temp_data_home.hpp"
#include "support/window_doubles.hpp"

using ostrel::Json;
using ostrel::testing::RecordingResponder;

namespace {

// Page argument keys of each command, so the fuzzer hits real keys often.
const std::vector<std::pair<std::string, std::vector<std::string>>> kCommands = {
    {"api_request", {"method", "path", "body", "token"}},
    {"admin_request", {"method", "path", "body", "adminSecret"}},
    {"log_from_js", {"message"}},
    {"get_log_path", {}},
    {"get_transcript", {}},
    {"is_model_ready", {}},
    {"get_recent_logs", {"lines"}},
    {"get_audio_devices", {}},
    {"stop_audio_capture", {}},
    {"download_stt_model", {}},
    {"get_downloads_path", {}},
    {"enable_stealth_mode", {}},
    {"start_audio_capture", {}},
    {"stop_audio_pipeline", {}},
    {"is_pipeline_running", {}},
    {"disable_stealth_mode", {}},
    {"start_audio_pipeline", {"vocab", "includeMic"}},
    {"try_register_shortcut", {"modifiers", "key"}},
};

// Builds random JSON values, strings and command arguments from one seeded mt19937, so a given
// seed always gives the same sequence.
class Fuzzer {
public:
    explicit Fuzzer(unsigned seed) : random_(seed) {}

    Json value(int depth = 0) {
        // Once depth exceeds 2, only the six scalar cases (0 to 5) can be picked, so arrays and
        // objects nest at most three deep.
        switch (pick(depth > 2 ? 6 : 8)) {
            case 0:
                return nullptr;
            case 1:
                return pick(2) == 0;
            case 2:
                // mt19937 yields 32-bit values, so subtracting 2^31 spreads the result over -2^31
                // to 2^31-1.
                return static_cast<std::int64_t>(random_()) - (1LL << 31);
            case 3:
                return std::uniform_real_distribution<double>(-1e6, 1e6)(random_);
            case 4:
                return text();
            case 5:
                // Shifting left by 20 gives unsigned multiples of 2^20 up to about 2^52, beyond
                // the 32-bit range.
                return Json(static_cast<std::uint64_t>(random_()) << 20);
            case 6: {
                Json array = Json::array();
                for (int i = pick(4); i > 0; --i) array.push_back(value(depth + 1));
                return array;
            }
            default: {
                Json object = Json::object();
                // A repeated key overwrites the earlier entry, so the object can end up with fewer
                // members than were drawn.
                for (int i = pick(4); i > 0; --i) object[text()] = value(depth + 1);
                return object;
            }
        }
    }

    std::string text() {
        // The pieces mix HTTP method names, paths, shortcut parts, empty and whitespace strings,
        // multibyte characters, line breaks and JSON syntax characters.
        static const std::vector<std::string> pieces = {
            "GET",  "post",   "/health", "@evil.host/x", "",       " ",      "Ctrl+Shift",
            "x",    "F13",    "ESC",     "\u00e9",       "\u212a", "\n",     "\r\n",
            "{}",   "\"",     "\\",      "null",         "0",      "-1",     "ALT WIN",
            "/a/b", "DELETE", "PUT",     "PATCH",        "HEAD",   "OPTIONS"};
        std::string out;
        // The loop runs from pick(3) down to 0 inclusive, so each string joins one to three
        // pieces.
        for (int i = pick(3); i >= 0; --i) out += pieces[pick(static_cast<int>(pieces.size()))];
        return out;
    }

    ostrel::CommandArgs args(const std::vector<std::string>& keys) {
        // One call in ten sends raw bytes, one in ten sends an arbitrary value, and eight in ten
        // send an object.
        switch (pick(10)) {
            case 0: {
                std::vector<unsigned char> bytes(pick(8));
                for (auto& b : bytes) b = static_cast<unsigned char>(random_());
                return bytes;
            }
            case 1:
                return value();  // not necessarily an object
            default: {
                Json object = Json::object();
                for (const auto& key : keys) {
                    // Each expected key is present with a chance of three in four, and one in
                    // three objects also gets a random extra key.
                    if (pick(4) != 0) object[key] = value();
                }
                if (pick(3) == 0) object[text()] = value();
                return object;
            }
        }
    }

    // Returns a uniform integer from 0 to n-1, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

private:
    std::mt19937 random_;
};

bool is_valid_utf8(const std::string& text) {
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

}  // namespace

TEST(DispatcherFuzz, EveryCallIsAnsweredOnceWithAValueOrASentence) {
    // A temporary data home keeps the model file and any logs out of the real user's folders.
    ostrel::testing::TempDataHome home;
    // A model that passes the size rule, so model commands never go to the network.
    const auto model = home.app_dir() / "models" / "ggml-base.en.bin";
    std::filesystem::create_directories(model.parent_path());
    ostrel::testing::write_file(model, "");
    // Extends the empty file to 10,485,760 bytes without writing any data.
    std::filesystem::resize_file(model, 10'485'760);

    // Relay requests go to a loopback server instead of the built-in one.
    ostrel::testing::HttpTestServer server;
    auto client = ostrel::HttpClient::create({"Ostrel/1.0", std::chrono::milliseconds(5'000)});
    ASSERT_TRUE(client) << client.error();
    // Keeps relay requests pointed at the loopback server for the rest of the test.
    ostrel::ScopedRelayTarget target(server.base_url(), **client);

    ostrel::testing::RecordingWindow window;
    ostrel::testing::WindowApp app;
    app.windows["overlay"] = &window;
    ostrel::AppState app_state;
    ostrel::testing::ThreadKeeper threads;
    ostrel::PipelineServices services;
    // Pipeline threads are started through the keeper so the guard can stop and join them when the
    // test ends.
    services.start_thread = threads.starter();
    ostrel::PipelineMutex pipeline(std::move(services));
    ostrel::ManagedStates states{app_state, pipeline};
    ostrel::testing::PipelineGuard guard(pipeline, threads);

    // A fixed seed makes every failure reproducible.
    Fuzzer fuzzer(20261213);
    // 200 rounds over the 18 commands come to 3600 calls.
    for (int round = 0; round < 200; ++round) {
        for (const auto& [name, keys] : kCommands) {
            RecordingResponder recorder;
            ostrel::CommandRequest request;
            request.name = name;
            request.args = fuzzer.args(keys);
            request.app = &app;
            request.window = &window;
            request.responder = recorder.responder();
            // The ASSERT requires invoke_handler to return true for every command name in the
            // table.
            ASSERT_TRUE(ostrel::invoke_handler(std::move(request), states)) << name;
            auto answer = recorder.wait(std::chrono::seconds(30));
            ASSERT_TRUE(answer) << name << " was never answered";
            // An answer given twice, or none within 30 seconds, fails the test.
            EXPECT_EQ(answer->calls, 1) << name;
            if (!answer->resolved) {
                // A rejection must carry a non-empty message that is valid UTF-8.
                EXPECT_FALSE(answer->error.empty()) << name;
                EXPECT_TRUE(is_valid_utf8(answer->error)) << name;
            }
        }
    }

    // Leave nothing running behind the test.
    RecordingResponder stop_pipeline;
    // Stops the pipeline through the dispatcher, as the page would, and waits for that stop to be
    // answered.
    ostrel::invoke_handler(
        ostrel::testing::make_request("stop_audio_pipeline", Json::object(), stop_pipeline),
        states);
    EXPECT_TRUE(stop_pipeline.wait(std::chrono::seconds(30)));
    ostrel::stop_audio_capture(app_state);
    // stop_audio_capture only asks the thread to end, so the count of capture threads is polled
    // until it reaches zero.
    EXPECT_TRUE(ostrel::testing::wait_until(
        [] { return ostrel::running_output_capture_threads() == 0; }, std::chrono::seconds(10)));
}
