// The speech model on a first start in the real application: no model on disk
// and a model repository on the loopback interface that the application is
// pointed at with --model-base-url.

#include <algorithm>
#include <future>
#include <string>

#include "live_session.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kModelPath = "/models/ggml-base.en.bin";
constexpr const char* kModelNotice = "Session cancelled — the speech model is not available.";
constexpr const char* kDownloadStatus = "Downloading speech model (~150MB, first time only)...";
constexpr const char* kDownloadNotice =
    "⬇️ Downloading speech recognition model (first time only)...";

class SpeechModelTest : public LiveSessionTest {
protected:
    void SetUp() override {
        model_at_start_ = false;
        app_args_ = {"--model-base-url=" + repository_.base_url() + "/models/"};
        LiveSessionTest::SetUp();
    }

    // Start Session and "Start Anyway".
    void press_start() {
        ASSERT_OK(session_->click("//button[contains(., 'Start Session')]"));
        ASSERT_TRUE(wait_for_text("No session context set", 10s)) << page_text();
        ASSERT_OK(session_->click(button_xpath("Start Anyway")));
    }

    // The page's lines that mention the recogniser: its sessions and its errors.
    std::vector<std::string> recogniser_lines() const {
        std::vector<std::string> lines;
        for (const auto& m : log_messages()) {
            if (m.find("[Speech]") != std::string::npos ||
                m.find("Speech error") != std::string::npos) {
                lines.push_back(m);
            }
        }
        return lines;
    }

    HttpTestServer repository_;
};

class MissingModel : public SpeechModelTest, public ::testing::WithParamInterface<const char*> {};

// A repository without the model: the start ends with one message, the
// session is cancelled, and nothing goes on trying.
TEST_P(MissingModel, OneMessageAndTheSessionStops) {
    repository_.set_handler(
        [](const RecordedRequest&) { return ScriptedResponse::text(404, "Entry not found"); });
    ASSERT_NO_FATAL_FAILURE(open_main_screen(GetParam()));
    ASSERT_NO_FATAL_FAILURE(press_start());

    const std::string banner =
        "The speech model could not be downloaded: Model download failed with status: 404 Not "
        "Found";
    ASSERT_TRUE(wait_for_text(kModelNotice, 60s)) << page_text();
    ASSERT_TRUE(wait_for_text("Start Session", 10s)) << page_text();
    std::string text = page_text();
    EXPECT_EQ(occurrences(text, banner), 1u) << text;
    EXPECT_EQ(text.find("Listening"), std::string::npos) << text;
    EXPECT_EQ(text.find("retrying"), std::string::npos) << text;
    EXPECT_EQ(text.find("microphone not available"), std::string::npos) << text;

    // A second start, once the first has ended: anything the first one left
    // running would have tried again by the time this one has failed.
    ASSERT_NO_FATAL_FAILURE(press_start());
    ASSERT_TRUE(wait_until([&] { return occurrences(page_text(), kModelNotice) == 2; }, 60s, 100ms))
        << page_text();
    ASSERT_TRUE(wait_for_text("Start Session", 10s)) << page_text();
    text = page_text();
    EXPECT_EQ(occurrences(text, banner), 1u) << text;
    EXPECT_EQ(text.find("Listening"), std::string::npos) << text;
    EXPECT_EQ(text.find("retrying"), std::string::npos) << text;

    // One request per start, nothing stored, and no recogniser ever ran.
    const auto requests = repository_.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) EXPECT_EQ(request.target, kModelPath);
    EXPECT_FALSE(fs::exists(app_dir_ / "models" / "ggml-base.en.bin"));
    EXPECT_FALSE(fs::exists(app_dir_ / "models" / "ggml-base.en.bin.part"));
    EXPECT_EQ(recogniser_lines(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(AudioModes, MissingModel, ::testing::Values("local", "cloud"));

// The first Cloud start shows the download and never "Listening". The
// repository serves a synthetic model, large enough but not the published
// model, so the integrity check turns it down. The page notes when each text
// first shows, and the test reads the notes afterwards, so that a text shown
// only for a moment is not missed.
TEST_F(SpeechModelTest, FirstCloudStartShowsTheDownloadNotListening) {
    const std::string model =
        read_file(fs::path(OSTREL_TEST_BINARY_DIR) / "fixtures" / "models" / "synthetic-hello.bin");
    ASSERT_GT(model.size(), 10485760u);
    ScriptedResponse answer;
    answer.headers = {{"Content-Type", "application/octet-stream"}};
    answer.body = model;
    repository_.enqueue(answer);
    ASSERT_NO_FATAL_FAILURE(open_main_screen("cloud"));

    ASSERT_OK(session_->execute(
        R"JS(
        const seen = (window.__modelWatch = {});
        const texts = arguments[0];
        let order = 0;
        const scan = () => {
          const text = document.body.innerText;
          for (const t of texts) if (!(t in seen) && text.includes(t)) seen[t] = ++order;
        };
        new MutationObserver(scan).observe(document.body, { childList: true, subtree: true, characterData: true });
        return true;
    )JS",
        Json::array({Json::array({kDownloadStatus, kDownloadNotice, "Listening", kModelNotice})})));
    ASSERT_NO_FATAL_FAILURE(press_start());

    const std::string banner =
        "The speech model could not be downloaded: Model download failed its integrity check";
    ASSERT_TRUE(wait_for_text(banner, 120s)) << page_text();
    ASSERT_TRUE(wait_for_text(kModelNotice, 10s)) << page_text();
    ASSERT_TRUE(wait_for_text("Start Session", 10s)) << page_text();
    auto seen = session_->execute("return window.__modelWatch;");
    ASSERT_OK(seen);
    ASSERT_TRUE(seen->contains(kDownloadStatus)) << seen->dump();
    ASSERT_TRUE(seen->contains(kDownloadNotice)) << seen->dump();
    ASSERT_TRUE(seen->contains(kModelNotice)) << seen->dump();
    EXPECT_LT((*seen)[kDownloadStatus].get<int>(), (*seen)[kModelNotice].get<int>());
    EXPECT_FALSE(seen->contains("Listening")) << seen->dump();
    EXPECT_EQ(page_text().find(kDownloadStatus), std::string::npos) << page_text();

    ASSERT_EQ(repository_.request_count(), 1u);
    EXPECT_EQ(repository_.requests().front().target, kModelPath);
    EXPECT_FALSE(fs::exists(app_dir_ / "models" / "ggml-base.en.bin"));
    EXPECT_FALSE(fs::exists(app_dir_ / "models" / "ggml-base.en.bin.part"));
    EXPECT_EQ(recogniser_lines(), std::vector<std::string>{});
}

// A model repository that sends the model slowly, as a slow link does: the
// first Local start's download lasts until something calls it off.
class SlowModelDownload : public SpeechModelTest,
                          public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        record_exit_code_ = true;
        repository_.set_handler([](const RecordedRequest&) { return slow_model_answer(20ms); });
        SpeechModelTest::SetUp();
    }
};

// While the model downloads, the window keeps drawing the download notice and
// answers the page's calls; Stop (the command) or closing the window calls the
// download off and leaves no partial file.
TEST_P(SlowModelDownload, TheWindowAnswersWhileTheModelDownloadsAndTheDownloadCanBeCalledOff) {
    const std::string how = GetParam();
    const fs::path part = app_dir_ / "models" / "ggml-base.en.bin.part";
    ASSERT_NO_FATAL_FAILURE(open_main_screen("local"));
    ASSERT_NO_FATAL_FAILURE(press_start());
    ASSERT_TRUE(repository_.wait_for_requests(1, patient(60s)));
    ASSERT_TRUE(wait_until([&] { return fs::exists(part); }, 60s));

    // A call of the page is answered while the bytes still trickle in.
    auto answered =
        std::async(std::launch::async, [&] { return session_->invoke("get_log_path"); });
    ASSERT_EQ(answered.wait_for(patient(20s)), std::future_status::ready)
        << "the window did not answer while the model downloads";
    EXPECT_EQ(answered.get(), ok((app_dir_ / "logs" / "ostrel.log").string()));
    ASSERT_TRUE(wait_for_text(kDownloadStatus, 20s)) << page_text();
    ASSERT_TRUE(wait_for_text(kDownloadNotice, 20s)) << page_text();
    // The download is still under way.
    EXPECT_TRUE(fs::exists(part));
    EXPECT_EQ(page_text().find(kModelNotice), std::string::npos) << page_text();

    if (how == "stop") {
        EXPECT_EQ(session_->invoke("stop_audio_pipeline"), ok("Audio pipeline stopped"));
        ASSERT_TRUE(wait_for_text(kModelNotice, 30s)) << page_text();
        EXPECT_NE(page_text().find("The speech model could not be downloaded: Model download "
                                   "cancelled"),
                  std::string::npos)
            << page_text();
        EXPECT_TRUE(wait_for_log("[STT] model download failed: Model download cancelled", 10s));
        EXPECT_FALSE(fs::exists(part));
        ASSERT_NO_FATAL_FAILURE(close_app());
    } else {
        ASSERT_NO_FATAL_FAILURE(close_app());
    }
    EXPECT_EQ(app_exit_code(patient(30s)), 0);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(app_dir_ / "models" / "ggml-base.en.bin"));
    EXPECT_EQ(repository_.request_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(CalledOffBy, SlowModelDownload, ::testing::Values("stop", "close"));

// A model repository that sends the model in small pieces far apart, as a
// poor link does: the first Local start waits on its download (for far longer
// than any test runs) until something calls it off.
class CrawlingModelDownload : public SpeechModelTest,
                              public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        repository_.set_handler([](const RecordedRequest&) { return slow_model_answer(200ms); });
        SpeechModelTest::SetUp();
    }
};

// Stop during the first start's model download calls the download off: the
// start ends as a stop (no fall-back, no failure banner), nothing partial is
// left, the repository's connection is closed, and a new start works.
TEST_P(CrawlingModelDownload, StopCallsTheStartOff) {
    const std::string how = GetParam();
    const fs::path models = app_dir_ / "models";
    const fs::path part = models / "ggml-base.en.bin.part";
    ASSERT_NO_FATAL_FAILURE(open_main_screen("local"));
    ASSERT_NO_FATAL_FAILURE(press_start());
    ASSERT_TRUE(repository_.wait_for_requests(1, patient(60s)));
    std::error_code ec;
    ASSERT_TRUE(wait_until([&] { return fs::file_size(part, ec) > 0 && !ec; }, 60s));
    ASSERT_TRUE(wait_for_text(kDownloadStatus, 20s)) << page_text();
    ASSERT_TRUE(wait_for_text(kDownloadNotice, 20s)) << page_text();

    if (how == "button") {
        ASSERT_OK(session_->click(button_xpath("Stop")));
    } else {
        // The page's keys reach it while its window has the focus.
        ASSERT_OK(session_->click(text_xpath(kDownloadStatus)));
        ASSERT_NO_FATAL_FAILURE(find_window(20s));
        tool({"xdotool", "windowactivate", "--sync", window_});
        press("ctrl+shift+s");
    }
    ASSERT_TRUE(wait_for_text("Start Session", 60s)) << page_text();
    ASSERT_TRUE(repository_.wait_for_open_connections_at_most(0, patient(30s)))
        << "the model download still holds its connection";
    EXPECT_TRUE(
        wait_for_log("[JS] Session start called off during the speech model download", 10s));
    const std::string text = page_text();
    EXPECT_EQ(text.find(kDownloadStatus), std::string::npos) << text;
    EXPECT_NE(text.find("Session ended"), std::string::npos) << text;
    EXPECT_EQ(text.find("Native audio failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("could not be downloaded"), std::string::npos) << text;
    EXPECT_EQ(text.find("Session cancelled"), std::string::npos) << text;
    EXPECT_EQ(ai_server_->requests_to("POST", "/session/stop").size(), 1u);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(models / "ggml-base.en.bin"));

    // A new start opens a new server session and listens once the model is there.
    ASSERT_NO_FATAL_FAILURE(install_model());
    ASSERT_NO_FATAL_FAILURE(start_session("Listening (local)"));
    EXPECT_EQ(ai_server_->requests_to("POST", "/session/start").size(), 2u);
    EXPECT_EQ(repository_.request_count(), 1u);
    ASSERT_OK(session_->click(button_xpath("Stop")));
    ASSERT_TRUE(wait_for_text("Start Session", 60s)) << page_text();
}

INSTANTIATE_TEST_SUITE_P(StoppedBy, CrawlingModelDownload, ::testing::Values("button", "shortcut"));

}  // namespace
}  // namespace ostrel::testing
