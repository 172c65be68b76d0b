/*
 * Tests RequestsInFlight, whose track() returns a Responder that ends one flight when it first
 * answers or is dropped, and whose count() and wait_until_idle() report the flights still open.
 * The cases cover each way a request can end, waiting for answers given on another thread, and
 * what finish_relay_requests writes to the log at shutdown. The last test makes a real relay
 * through invoke_handler to a local HTTP test server that holds its answer until released.
 */
#include "main/requests_in_flight.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "api_client/http_client.hpp"
#include "api_client/relay_command.hpp"
#include "main/dispatcher.hpp"
#include "main/log.hpp"
#include "support/child_process.hpp"
#include "support/http_test_server.hpp"
#include "support/recording_responder.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::make_request;
using testing::RecordingResponder;

// Each case ends the tracked flight in a different way, and in every case the count must fall by
// exactly one and stay there.
TEST(RequestsInFlight, EachWayARequestEndsEndsItsFlightOnce) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because none of the lambdas capture anything.
        void (*finish)(Responder&);
    };
    const Case cases[] = {
        {"resolved", [](Responder& r) { r.resolve(Json("done")); }},
        {"rejected", [](Responder& r) { r.reject("failed"); }},
        {"answered twice",
         [](Responder& r) {
             r.resolve(Json(1));
             r.reject("late");
         }},
        {"dropped unanswered", [](Responder& r) { r = Responder{}; }},
    };
    for (const auto& c : cases) {
        RequestsInFlight requests;
        RecordingResponder recorder;
        // This second flight keeps the count above zero, so a flight ended twice would show as 0
        // instead of being hidden at the floor.
        Responder other = requests.track(RecordingResponder().responder());
        Responder tracked = requests.track(recorder.responder());
        EXPECT_EQ(requests.count(), 2u) << c.name;
        c.finish(tracked);
        EXPECT_EQ(requests.count(), 1u) << c.name;
        // The original responder got what the page is owed.
        if (std::string_view(c.name) != "dropped unanswered") {
            // A dropped responder never answered, so only the other three cases check the
            // recorder.
            EXPECT_TRUE(recorder.answer().has_value()) << c.name;
        }
        // Dropping a responder that has already finished must not end its flight a second time.
        tracked = Responder{};
        EXPECT_EQ(requests.count(), 1u) << c.name << ": a flight ended twice";
        other.resolve(Json());
        EXPECT_EQ(requests.count(), 0u) << c.name;
    }
}

TEST(RequestsInFlight, WaitReturnsWhenTheLastAnswerArrivesOnAnotherThread) {
    RequestsInFlight requests;
    // With nothing tracked, a zero timeout is enough for the wait to succeed.
    EXPECT_TRUE(requests.wait_until_idle(0ms));
    Responder first = requests.track(RecordingResponder().responder());
    Responder second = requests.track(RecordingResponder().responder());
    // The promise holds the answerer back until the main thread is about to wait, so the answers
    // tend to arrive during the wait.
    std::promise<void> waiting;
    std::thread answerer([&] {
        waiting.get_future().wait();
        first.resolve(Json());
        second.reject("gone");
    });
    waiting.set_value();
    // The 60 s limit is only a ceiling; the wait returns true as soon as both flights have ended.
    EXPECT_TRUE(requests.wait_until_idle(60s));
    EXPECT_EQ(requests.count(), 0u);
    answerer.join();
}

TEST(RequestsInFlight, ShutDownLogsOnlyWhatItGaveUp) {
    testing::TempDataHome home;
    RequestsInFlight requests;
    finish_relay_requests(requests, 0ms);
    // An empty log shows that shutting down with nothing in flight writes no line.
    EXPECT_EQ(testing::read_file(*log_file_path()), "");

    Responder held = requests.track(RecordingResponder().responder());
    EXPECT_FALSE(requests.wait_until_idle(1ms));
    finish_relay_requests(requests, 1ms);
    const std::string log = testing::read_file(*log_file_path());
    // The message gives both the unanswered count and the limit that was waited.
    EXPECT_NE(log.find("] Shutting down with 1 relay request(s) still unanswered after 1 ms\n"),
              std::string::npos)
        << log;
    // Answering at the end closes the held flight, so the tracker is left idle.
    held.resolve(Json());
}

TEST(RequestsInFlight, ARelayedRequestIsInFlightUntilTheServerHasAnswered) {
    testing::TempDataHome home;
    testing::HttpTestServer server;
    std::promise<void> release;
    testing::ScriptedResponse held = testing::ScriptedResponse::text(200, "{}", "application/json");
    // The server keeps this response back until release is fulfilled, which holds the relayed
    // request in flight for the checks below.
    held.release = release.get_future().share();
    server.enqueue(held);
    auto client = HttpClient::create();
    ASSERT_TRUE(client.has_value()) << client.error();
    ScopedRelayTarget target(server.base_url(), **client);

    AppState app_state;
    PipelineMutex pipeline;
    ManagedStates states{app_state, pipeline};
    // The relay tracker is shared by the whole process, so the test measures the change from its
    // earlier count and not an absolute value.
    RequestsInFlight& requests = relay_requests_in_flight();
    const std::size_t before = requests.count();
    RecordingResponder recorder;
    ASSERT_TRUE(invoke_handler(
        make_request("api_request",
                     Json{{"method", "POST"}, {"path", "/session/stop-all"}, {"token", "t"}},
                     recorder),
        states));
    // invoke_handler returns with the relayed request already tracked.
    EXPECT_EQ(requests.count(), before + 1);
    // Sent, and still in flight while the server holds its answer.
    ASSERT_TRUE(server.wait_for_requests(1, 60s));
    EXPECT_FALSE(recorder.answer().has_value());
    EXPECT_EQ(requests.count(), before + 1);

    release.set_value();
    // Once released, the server answers, and the recorder must then get a resolved answer.
    auto answer = recorder.wait(60s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->resolved) << answer->error;
    // The flight ends just after the answer, on the client's thread.
    EXPECT_TRUE(testing::wait_until([&] { return requests.count() == before; }, 60s, 10ms));
}

}  // namespace
}  // namespace ostrel
