/*
 * Exercises the start_audio_capture, stop_audio_capture and get_audio_devices commands, first
 * against a scripted output host and then through the dispatcher against a live PulseAudio daemon.
 * The commands keep their state in two places: is_capturing in AppState, read under its mutex, and
 * the process-wide OUTPUT_CAPTURE_ACTIVE flag that a capture thread runs under. Each test resets
 * that flag before and after it runs, and waits for capture threads to end before the host they
 * use goes away. The tests show that a failed start leaves is_capturing set, so only a stop lets a
 * later start build a stream again.
 */
#include "main/diagnostic_capture_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "audio/output_capture.hpp"
#include "main/dispatcher.hpp"
#include "support/captured_output.hpp"
#include "support/output_capture_threads.hpp"
#include "support/recording_responder.hpp"
#include "support/scripted_output_host.hpp"

using namespace std::chrono_literals;
using ostrel::Json;
using ostrel::testing::capture_threads_end_within;
using ostrel::testing::CapturedOutput;
using ostrel::testing::kThreadEndBound;
using ostrel::testing::ScriptedOutputHost;

namespace {

// Fills the first two device fields with name and the third with name plus ".monitor", for example
// Speakers, Speakers, Speakers.monitor.
ostrel::platform::OutputDevice device(const std::string& name) {
    return {name, name, name + ".monitor"};
}

class DiagnosticCaptureCommands : public ::testing::Test {
protected:
    DiagnosticCaptureCommands() {
        host_.default_device = device("Speakers");
        // The flag is global to the process, so a thread or value left by an earlier test is
        // cleared here.
        ostrel::OUTPUT_CAPTURE_ACTIVE.store(false);
    }
    ~DiagnosticCaptureCommands() override {
        // Clearing the flag asks any capture thread to end. The wait below runs before host_ is
        // destroyed, because members are destroyed only after the destructor body.
        ostrel::OUTPUT_CAPTURE_ACTIVE.store(false);
        // A capture thread uses the host until it ends.
        EXPECT_TRUE(capture_threads_end_within(kThreadEndBound));
    }

    bool capturing() {
        // Takes the same mutex the commands use, so the read never sees a half-finished update.
        std::lock_guard lock(state_.mutex);
        return state_.is_capturing;
    }

    ScriptedOutputHost host_;
    ostrel::AppState state_;
};

TEST_F(DiagnosticCaptureCommands, StartThenAlreadyListeningThenStopThenStartAfresh) {
    auto started = ostrel::start_audio_capture(state_, host_);
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ(*started, "Audio capture started");
    EXPECT_TRUE(capturing());
    // The stream is built on the capture thread after start returns, so this waits up to 10
    // seconds for exactly one build and one live stream.
    ASSERT_TRUE(host_.wait_for([](int builds, int live) { return builds == 1 && live == 1; }, 10s));

    auto again = ostrel::start_audio_capture(state_, host_);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, "Already listening");
    // A second start while capturing builds nothing, so the build count stays at one.
    EXPECT_EQ(host_.builds(), 1);

    EXPECT_EQ(ostrel::stop_audio_capture(state_), "Audio capture stopped");
    EXPECT_FALSE(capturing());
    EXPECT_FALSE(ostrel::OUTPUT_CAPTURE_ACTIVE.load());
    // The thread must have ended before the stream count can be trusted, hence an ASSERT here and
    // not an EXPECT.
    ASSERT_TRUE(capture_threads_end_within(kThreadEndBound)) << "the capture thread did not end";
    EXPECT_EQ(host_.live_streams(), 0) << "the capture thread did not drop its stream";

    auto restarted = ostrel::start_audio_capture(state_, host_);
    ASSERT_TRUE(restarted.has_value());
    EXPECT_EQ(*restarted, "Audio capture started");
    // A fresh start after a stop builds a new stream: two builds in total, one of them live.
    EXPECT_TRUE(host_.wait_for([](int builds, int live) { return builds == 2 && live == 1; }, 10s));
    EXPECT_EQ(ostrel::stop_audio_capture(state_), "Audio capture stopped");
}

TEST_F(DiagnosticCaptureCommands, FailedStartStaysCapturingUntilStopped) {
    host_.default_device.reset();
    auto failed = ostrel::start_audio_capture(state_, host_);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Audio error: No default output device found");
    // The failed start still marks the state as capturing while the thread flag stays false.
    EXPECT_TRUE(capturing());
    EXPECT_FALSE(ostrel::OUTPUT_CAPTURE_ACTIVE.load());

    host_.default_device = device("Speakers");
    auto again = ostrel::start_audio_capture(state_, host_);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, "Already listening");
    // Even with a device restored, this start answers "Already listening" and builds nothing,
    // because is_capturing is still set. Only the stop below clears it.
    EXPECT_EQ(host_.builds(), 0);

    EXPECT_EQ(ostrel::stop_audio_capture(state_), "Audio capture stopped");
    EXPECT_FALSE(capturing());
    auto started = ostrel::start_audio_capture(state_, host_);
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(*started, "Audio capture started");
    ostrel::stop_audio_capture(state_);
}

TEST_F(DiagnosticCaptureCommands, ConfigErrorIsCarriedInTheAnswer) {
    host_.config_error = "Device unplugged";
    auto failed = ostrel::start_audio_capture(state_, host_);
    ASSERT_FALSE(failed.has_value());
    // The host's error text follows the prefix "Audio error: Cannot get output config: ".
    EXPECT_EQ(failed.error(), "Audio error: Cannot get output config: Device unplugged");
    EXPECT_TRUE(capturing());
}

TEST_F(DiagnosticCaptureCommands, StopWithoutStartAnswersStopped) {
    // Stopping when nothing was started still answers as a successful stop.
    EXPECT_EQ(ostrel::stop_audio_capture(state_), "Audio capture stopped");
    EXPECT_FALSE(capturing());
}

TEST_F(DiagnosticCaptureCommands, DeviceListOrEnumerationError) {
    // The unnamed "hdmi" device is left out of the answer, and the other names keep their order.
    host_.devices = {device("Speakers"), {"hdmi", std::nullopt, "hdmi.monitor"}, device("Headset")};
    auto names = ostrel::get_audio_devices(host_);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, (std::vector<std::string>{"Speakers", "Headset"}));

    host_.enumerate_error = "Connection refused";
    auto failed = ostrel::get_audio_devices(host_);
    ASSERT_FALSE(failed.has_value());
    // Enumeration failures carry the prefix "Cannot enumerate devices: " and not "Audio error".
    EXPECT_EQ(failed.error(), "Cannot enumerate devices: Connection refused");
}

// With the PulseAudio daemon of the test services (default sink ostrel_test_sink).
class DiagnosticCaptureOnPulse : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this variable the daemon is assumed absent and every test here is skipped.
        if (std::getenv("OSTREL_TEST_PULSE") == nullptr) {
            GTEST_SKIP() << "needs the PulseAudio daemon of scripts/test.sh (OSTREL_TEST_PULSE)";
        }
        ostrel::OUTPUT_CAPTURE_ACTIVE.store(false);
    }
    void TearDown() override {
        ostrel::OUTPUT_CAPTURE_ACTIVE.store(false);
        EXPECT_TRUE(capture_threads_end_within(kThreadEndBound));
    }

    // Sends a command with an empty argument object through the dispatcher and returns its
    // recorded answer. If nothing was answered, a failure is recorded and an empty Answer is
    // returned, so the test fails on its own checks instead of crashing.
    ostrel::testing::Answer call(const std::string& name) {
        ostrel::testing::RecordingResponder recorder;
        EXPECT_TRUE(ostrel::invoke_handler(
            ostrel::testing::make_request(name, Json::object(), recorder), states_));
        auto answer = recorder.answer();
        EXPECT_TRUE(answer.has_value()) << name << " was not answered";
        return answer.value_or(ostrel::testing::Answer{});
    }

    ostrel::AppState app_state_;
    ostrel::PipelineMutex pipeline_;
    // Holds references to the two members above, so it must be declared after them to be
    // constructed after them.
    ostrel::ManagedStates states_{app_state_, pipeline_};
};

TEST_F(DiagnosticCaptureOnPulse, GetAudioDevicesListsTheTestSink) {
    // Looks up the test sink by its id directly from the host, then checks that the command's list
    // contains that sink's display name.
    auto devices = ostrel::platform::default_output_host().output_devices();
    ASSERT_TRUE(devices.has_value()) << devices.error();
    auto sink = std::find_if(devices->begin(), devices->end(),
                             [](const auto& d) { return d.id == "ostrel_test_sink"; });
    ASSERT_NE(sink, devices->end());
    ASSERT_TRUE(sink->name.has_value());

    auto answer = call("get_audio_devices");
    ASSERT_TRUE(answer.resolved) << answer.error;
    ASSERT_TRUE(answer.value.is_array());
    const auto names = answer.value.get<std::vector<std::string>>();
    EXPECT_NE(std::find(names.begin(), names.end(), *sink->name), names.end())
        << answer.value.dump();
}

TEST_F(DiagnosticCaptureOnPulse, StartAlreadyListeningStopEndsTheThread) {
    CapturedOutput out(1);
    auto started = call("start_audio_capture");
    ASSERT_TRUE(started.resolved) << started.error;
    EXPECT_EQ(started.value, "Audio capture started");
    // Starting the stream is logged from the capture thread, so the test waits for that line
    // instead of checking at once.
    ASSERT_TRUE(out.wait_for("[Audio] Capture stream started\n", 5s)) << out.text();

    auto again = call("start_audio_capture");
    ASSERT_TRUE(again.resolved);
    EXPECT_EQ(again.value, "Already listening");

    auto stopped = call("stop_audio_capture");
    ASSERT_TRUE(stopped.resolved);
    EXPECT_EQ(stopped.value, "Audio capture stopped");
    EXPECT_TRUE(capture_threads_end_within(kThreadEndBound)) << "the capture thread did not end";
    // The stop line is printed by the thread before it ends, so it is checked only after the
    // thread is known to have ended.
    EXPECT_NE(out.text().find("[Audio] Capture stream stopped\n"), std::string::npos) << out.text();

    const std::string text = out.text();
    EXPECT_NE(text.find("[Audio] Capturing from: "), std::string::npos) << text;
    EXPECT_NE(text.find("[Audio] Config: OutputConfig { channels: "), std::string::npos) << text;
}

TEST_F(DiagnosticCaptureOnPulse, NoServerIsAnAudioErrorThatStaysCapturing) {
    // A server socket that does not exist leaves the host with no default device, so start fails
    // with that message and not with a connection error.
    auto host = ostrel::platform::make_pulse_output_host("unix:/nonexistent/ostrel/native");
    auto failed = ostrel::start_audio_capture(app_state_, *host);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Audio error: No default output device found");
    // The dispatcher shares app_state_ through states_, so the failed start above makes it answer
    // "Already listening".
    auto again = call("start_audio_capture");
    EXPECT_EQ(again.value, "Already listening");
    auto devices = ostrel::get_audio_devices(*host);
    ASSERT_FALSE(devices.has_value());
    // rfind with position 0 is a starts-with test on the error text.
    EXPECT_EQ(devices.error().rfind("Cannot enumerate devices: ", 0), 0u) << devices.error();
}

}  // namespace
