// The window outlives the end of its web process (a crash, a kill from
// outside, the memory limit): the session that the dead page ran stops, the
// reason is logged, and the window shows the page again, ready for the next
// session.

#include <signal.h>

#include "live_session.hpp"
#include "support/http_test_server.hpp"
#include "support/listening_ports.hpp"
#include "support/process_tree.hpp"

namespace ostrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kEnded =
    "The window's web process crashed or was killed; the application's page is loaded again";

// The program a process runs, as its command line names it.
std::string program_of(pid_t pid) {
    const std::string line = proc_file(pid, "cmdline");
    const std::string first = line.substr(0, line.find('\0'));
    return first.substr(first.rfind('/') + 1);
}

class WebProcessEndTest : public LiveSessionTest {
protected:
    void TearDown() override {
        LiveSessionTest::TearDown();
        if (attached_driver_) attached_driver_->stop();
    }

    // The web processes among the application's descendants (the driver's
    // only child is the application).
    std::vector<pid_t> web_processes() {
        std::vector<pid_t> out;
        for (pid_t pid : process_tree(driver_->pid())) {
            if (program_of(pid) == "WebKitWebProcess") out.push_back(pid);
        }
        return out;
    }
    // Neither gone nor a zombie yet.
    static bool alive(pid_t pid) {
        const std::string line = proc_file(pid, "stat");
        const auto name_end = line.rfind(')');
        return name_end != std::string::npos && line.size() > name_end + 2 &&
               line[name_end + 2] != 'Z';
    }
    // Ends the window's web process with the signal; answers its id. WebKit's
    // JavaScript engine takes a SIGSEGV for a fault of its own at first and,
    // finding none, hands the signal back to the default action, so the
    // signal is sent until the process has ended.
    pid_t end_web_process(int signal) {
        const auto running = web_processes();
        EXPECT_EQ(running.size(), 1u);
        if (running.size() != 1) return 0;
        const pid_t pid = running.front();
        EXPECT_TRUE(wait_until(
            [&] {
                (void)::kill(pid, signal);
                return !alive(pid);
            },
            20s, 200ms));
        return pid;
    }
    // The driver ends its session when the web process it drove ends. A
    // second driver attaches to the running application's inspector server
    // (the one the first driver had it open) for a new session on the window.
    void attach_new_session() {
        session_.reset();
        const auto application = children_of(driver_->pid());
        ASSERT_EQ(application.size(), 1u);
        const auto inspector = listening_tcp_ports(application.front());
        ASSERT_EQ(inspector.size(), 1u);
        attached_driver_ =
            ChildProcess::start({"WebKitWebDriver", "--port=0",
                                 "--target=127.0.0.1:" + std::to_string(inspector.front())},
                                environment(), output_file_);
        ASSERT_NE(attached_driver_, nullptr);
        int port = 0;
        ASSERT_TRUE(wait_until(
            [&] {
                const auto ports = listening_tcp_ports(attached_driver_->pid());
                port = ports.empty() ? 0 : ports.front();
                return port != 0 || !attached_driver_->running();
            },
            20s));
        ASSERT_NE(port, 0) << "WebKitWebDriver ended before it listened";
        auto session = WebDriverSession::create(port, app_binary_, {});
        ASSERT_TRUE(session.has_value()) << session.error();
        session_ = std::move(*session);
    }
    // The window shows the page again in a fresh web process, signed in. The
    // dead page could not tell the server that its session ended: the fresh
    // page shows that session as active and not listening, and Stop ends it.
    void expect_page_again(pid_t ended) {
        EXPECT_TRUE(wait_until(
            [&] {
                const auto now = web_processes();
                return now.size() == 1 && now.front() != ended;
            },
            30s));
        ASSERT_NO_FATAL_FAILURE(attach_new_session());
        ASSERT_NO_FATAL_FAILURE(wait_for_bridge());
        ASSERT_TRUE(wait_for_text("Session active (speech starting...)", 30s)) << page_text();
        EXPECT_EQ(page_text().find("Listening"), std::string::npos) << page_text();
        EXPECT_EQ(session_->invoke("is_pipeline_running"), ok(false));
        ASSERT_OK(session_->click(button_xpath("Stop")));
        ASSERT_TRUE(wait_for_text("Start Session", 30s)) << page_text();
    }

    std::unique_ptr<ChildProcess> attached_driver_;
};

struct EndCase {
    const char* name;
    int signal;
};

void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.name;
}

class WebProcessEnd : public WebProcessEndTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(WebProcessEnd, StopsTheSessionAndShowsThePageAgain) {
    ASSERT_NO_FATAL_FAILURE(open_main_screen("local"));
    ASSERT_NO_FATAL_FAILURE(start_session("Listening (local)"));
    ASSERT_EQ(session_->invoke("is_pipeline_running"), ok(true));
    ASSERT_TRUE(wait_until([&] { return !recording_streams().empty(); }, 20s));

    const pid_t ended = end_web_process(GetParam().signal);
    ASSERT_NE(ended, 0);

    EXPECT_TRUE(wait_for_log(kEnded, 30s));
    EXPECT_TRUE(wait_for_log("[STT] stop requested", 20s));
    EXPECT_TRUE(wait_until([&] { return recording_streams().empty(); }, 20s))
        << recording_streams();
    ASSERT_NO_FATAL_FAILURE(expect_page_again(ended));

    // The next Start opens one pipeline, the only one capturing.
    ASSERT_NO_FATAL_FAILURE(start_session("Listening (local)"));
    EXPECT_EQ(session_->invoke("is_pipeline_running"), ok(true));
    EXPECT_EQ(page_text().find("falling back"), std::string::npos) << page_text();
    const auto log = log_messages();
    EXPECT_EQ(count(log, "[STT] start requested"), 2);
    EXPECT_EQ(count(log, "[STT] start ignored: already running"), 0);
    EXPECT_EQ(count(log, kEnded), 1);
    EXPECT_TRUE(wait_until([&] { return occurrences(recording_streams(), "\n") == 1; }, 20s))
        << recording_streams();
    ASSERT_OK(session_->click(button_xpath("Stop")));
    EXPECT_TRUE(
        wait_until([&] { return session_->invoke("is_pipeline_running") == ok(false); }, 20s));
    EXPECT_TRUE(wait_until([&] { return recording_streams().empty(); }, 20s))
        << recording_streams();
}

INSTANTIATE_TEST_SUITE_P(Signals, WebProcessEnd,
                         ::testing::Values(EndCase{"Killed", SIGKILL}, EndCase{"Crashed", SIGSEGV}),
                         [](const ::testing::TestParamInfo<EndCase>& end) {
                             return std::string(end.param.name);
                         });

// A repository that sends the model slowly, as a slow link does: the first
// Local start's download lasts until something calls it off.
class WebProcessEndDuringModelDownload : public WebProcessEndTest {
protected:
    void SetUp() override {
        model_at_start_ = false;
        repository_.set_handler([](const RecordedRequest&) { return slow_model_answer(20ms); });
        app_args_ = {"--model-base-url=" + repository_.base_url() + "/models/"};
        LiveSessionTest::SetUp();
    }
    HttpTestServer repository_;
};

// The download that the dead page's start was waiting for is called off and
// leaves no partial file; its answer goes nowhere, and the page that comes
// back has started nothing.
TEST_F(WebProcessEndDuringModelDownload, CallsTheDownloadOff) {
    const fs::path part = app_dir_ / "models" / "ggml-base.en.bin.part";
    ASSERT_NO_FATAL_FAILURE(open_main_screen("local"));
    ASSERT_OK(session_->click("//button[contains(., 'Start Session')]"));
    ASSERT_TRUE(wait_for_text("No session context set", 10s)) << page_text();
    ASSERT_OK(session_->click(button_xpath("Start Anyway")));
    ASSERT_TRUE(repository_.wait_for_requests(1, patient(60s)));
    ASSERT_TRUE(wait_until([&] { return fs::exists(part); }, 60s));

    const pid_t ended = end_web_process(SIGKILL);
    ASSERT_NE(ended, 0);

    EXPECT_TRUE(wait_for_log(kEnded, 30s));
    EXPECT_TRUE(wait_for_log("[STT] model download failed: Model download cancelled", 30s));
    EXPECT_TRUE(wait_until([&] { return !fs::exists(part); }, 30s));
    ASSERT_NO_FATAL_FAILURE(expect_page_again(ended));
    EXPECT_FALSE(fs::exists(app_dir_ / "models" / "ggml-base.en.bin"));
    EXPECT_EQ(repository_.request_count(), 1u);
    EXPECT_EQ(session_->invoke("is_model_ready"), ok(false));
}

}  // namespace
}  // namespace ostrel::testing
