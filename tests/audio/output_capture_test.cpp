/*
 * Tests the output-audio path in two parts. on_output_audio appends sample blocks to a shared
 * PendingSamples buffer only while the global OUTPUT_CAPTURE_ACTIVE flag is set, and empties the
 * buffer once it holds half a second of interleaved samples. start_output_capture reads the
 * default device and its config from a scripted host, and a capture thread then builds and polls
 * the stream. That thread writes status lines to standard output and errors to standard error
 * until the flag is cleared. Because the flag is process-wide, each fixture sets or clears it on
 * construction and clears it on destruction.
 */
#include "audio/output_capture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/captured_output.hpp"
#include "support/child_process.hpp"
#include "support/output_capture_threads.hpp"
#include "support/patience.hpp"
#include "support/scripted_output_host.hpp"

using namespace std::chrono_literals;
using ostrel::OUTPUT_CAPTURE_ACTIVE;
using ostrel::testing::capture_threads_end_within;
using ostrel::testing::CapturedOutput;
using ostrel::testing::kThreadEndBound;
using ostrel::testing::ScriptedOutputHost;

namespace {

// Each context gets its own pending buffer, so cases do not see each other's samples.
ostrel::OutputCallbackContext context_for(std::uint16_t channels, std::uint32_t rate) {
    return {std::make_shared<ostrel::PendingSamples>(), channels, rate};
}

std::size_t pending_count(const ostrel::OutputCallbackContext& context) {
    return context.pending->lock()->size();
}

// Samples are collected only while the flag is set, and clearing it afterwards keeps later tests
// from starting with capture on.
class OutputAudio : public ::testing::Test {
protected:
    OutputAudio() { OUTPUT_CAPTURE_ACTIVE.store(true); }
    ~OutputAudio() override { OUTPUT_CAPTURE_ACTIVE.store(false); }
};

TEST_F(OutputAudio, EmptiesAtHalfASecondOfInterleavedSamples) {
    struct Case {
        std::uint16_t channels;
        std::uint32_t rate;
        std::size_t threshold;
    };
    // The threshold is channels × rate / 2 in whole samples: 2 × 48000 / 2 = 48000, 44100 / 2 =
    // 22050, and 16001 / 2 truncates to 8000.
    for (const Case c : {Case{2, 48000, 48000}, Case{1, 44100, 22050}, Case{1, 16001, 8000}}) {
        auto context = context_for(c.channels, c.rate);
        const std::vector<float> one(1, 0.25f);
        const std::vector<float> almost(c.threshold - 2, 0.5f);
        ostrel::on_output_audio(context, almost);
        ostrel::on_output_audio(context, one);
        // threshold − 2 samples plus one leaves the buffer one short, so nothing is dropped yet.
        // The next sample reaches the threshold and empties the buffer.
        EXPECT_EQ(pending_count(context), c.threshold - 1) << c.rate;
        ostrel::on_output_audio(context, one);
        EXPECT_EQ(pending_count(context), 0u) << c.rate << " Hz, " << c.channels << " channels";
    }
}

TEST_F(OutputAudio, ABlockCrossingTheThresholdIsAppendedWholeFirst) {
    auto context = context_for(2, 48000);
    const std::vector<float> block(47990, 0.1f);
    ostrel::on_output_audio(context, block);
    EXPECT_EQ(pending_count(context), 47990u);
    // 47,990 + 47,990 is far past 48,000: the whole block goes in, then all is dropped.
    ostrel::on_output_audio(context, block);
    EXPECT_EQ(pending_count(context), 0u);
    // After the drop, the buffer fills afresh from the next block.
    const std::vector<float> small(480, 0.1f);
    ostrel::on_output_audio(context, small);
    EXPECT_EQ(pending_count(context), 480u);
}

TEST_F(OutputAudio, NothingIsCollectedWhileTheFlagIsClear) {
    auto context = context_for(2, 48000);
    // The fixture set the flag, so clearing it here shows that the callback checks the flag on
    // each call.
    OUTPUT_CAPTURE_ACTIVE.store(false);
    ostrel::on_output_audio(context, std::vector<float>(100, 0.1f));
    EXPECT_EQ(pending_count(context), 0u);
}

TEST_F(OutputAudio, ExtremeConfigurationDoesNotOverflow) {
    // 2 × 2,147,483,748 is 2^32 + 200: in 32 bits the threshold would wrap to 100.
    auto context = context_for(2, 2147483748u);
    // 1000 samples stay far below the true threshold of 2,147,483,748, so all of them must remain.
    ostrel::on_output_audio(context, std::vector<float>(1000, 0.1f));
    EXPECT_EQ(pending_count(context), 1000u);
}

ostrel::platform::OutputDevice speakers() {
    return {"speakers", "Speakers", "speakers.monitor"};
}

class OutputCapture : public ::testing::Test {
protected:
    // Each test starts with capture off and a named default device, and changes host_ before
    // starting where it needs to.
    OutputCapture() {
        OUTPUT_CAPTURE_ACTIVE.store(false);
        host_.default_device = speakers();
    }
    ~OutputCapture() override {
        OUTPUT_CAPTURE_ACTIVE.store(false);
        // A capture thread uses the host until it ends.
        EXPECT_TRUE(capture_threads_end_within(kThreadEndBound));
    }
    ScriptedOutputHost host_;
};

TEST_F(OutputCapture, StartWritesItsLinesAndRunsTheStreamUntilTheFlagIsCleared) {
    CapturedOutput out(1);
    host_.config = {2, 44100, std::nullopt, std::nullopt, "s16le"};
    // The call returns with the flag already set. The stream lines arrive later from the capture
    // thread.
    ASSERT_TRUE(ostrel::start_output_capture(host_).has_value());
    EXPECT_TRUE(OUTPUT_CAPTURE_ACTIVE.load());
    ASSERT_TRUE(out.wait_for("[Audio] Capture stream started\n", 10s)) << out.text();
    ASSERT_TRUE(host_.last_stream_config().has_value());
    EXPECT_EQ(host_.last_stream_config()->channels, 2);
    EXPECT_EQ(host_.last_stream_config()->sample_rate, 44100u);
    EXPECT_TRUE(host_.push(std::vector<float>(64, 0.5f)));

    // Clearing the flag stops the capture: the thread drops its stream, leaving no live stream,
    // and writes the stopped line.
    OUTPUT_CAPTURE_ACTIVE.store(false);
    ASSERT_TRUE(out.wait_for("[Audio] Capture stream stopped\n", kThreadEndBound)) << out.text();
    EXPECT_EQ(host_.live_streams(), 0);
    EXPECT_EQ(out.text(),
              "[Audio] Capturing from: Speakers\n"
              "[Audio] Config: OutputConfig { channels: 2, sample_rate: 44100, buffer_size: "
              "Unknown, sample_format: s16le }\n"
              "[Audio] Capture stream started\n"
              "[Audio] Capture stream stopped\n");
}

// A start while the flag is already set reports success but builds no stream and writes nothing.
TEST_F(OutputCapture, StartWhileActiveStartsNothing) {
    OUTPUT_CAPTURE_ACTIVE.store(true);
    CapturedOutput out(1);
    ASSERT_TRUE(ostrel::start_output_capture(host_).has_value());
    // A thread that was started would build its stream within this time.
    std::this_thread::sleep_for(ostrel::testing::patient(50ms));
    EXPECT_EQ(host_.builds(), 0);
    EXPECT_EQ(out.text(), "");
}

// A missing default device fails the call itself and leaves the flag clear.
TEST_F(OutputCapture, NoDefaultDevice) {
    host_.default_device.reset();
    auto started = ostrel::start_output_capture(host_);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "No default output device found");
    EXPECT_FALSE(OUTPUT_CAPTURE_ACTIVE.load());
}

TEST_F(OutputCapture, UnreadableNameGivesAnEmptyNameAndTheStartGoesOn) {
    host_.default_device = ostrel::platform::OutputDevice{"speakers", std::nullopt, "m"};
    CapturedOutput out(1);
    ASSERT_TRUE(ostrel::start_output_capture(host_).has_value());
    ASSERT_TRUE(out.wait_for("[Audio] Capture stream started\n", 10s));
    EXPECT_EQ(out.text().rfind("[Audio] Capturing from: \n[Audio] Config: ", 0), 0u) << out.text();
}

// A config error is also reported by the call itself. The device line is already written, and the
// flag is left clear.
TEST_F(OutputCapture, UnreadableConfigFailsTheStartWithTheFlagClear) {
    host_.config_error = "No such entity";
    CapturedOutput out(1);
    auto started = ostrel::start_output_capture(host_);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "Cannot get output config: No such entity");
    EXPECT_FALSE(OUTPUT_CAPTURE_ACTIVE.load());
    EXPECT_EQ(out.text(), "[Audio] Capturing from: Speakers\n");
}

// A build failure happens on the capture thread, so start still succeeds and the error goes to
// standard error.
TEST_F(OutputCapture, StreamBuildFailureClearsTheFlagAndAFollowingStartBeginsAfresh) {
    host_.build_error = "Access denied";
    CapturedOutput err(2);
    ASSERT_TRUE(ostrel::start_output_capture(host_).has_value());
    ASSERT_TRUE(err.wait_for("[Audio] Failed to build stream: Access denied\n", 10s)) << err.text();
    // The flag is cleared right after the line is written.
    EXPECT_TRUE(
        ostrel::testing::wait_until([] { return !OUTPUT_CAPTURE_ACTIVE.load(); }, 10s, 1ms));

    // Because the flag was cleared, this start is not treated as already running, and its build
    // succeeds: two builds, one live stream.
    host_.build_error.reset();
    ASSERT_TRUE(ostrel::start_output_capture(host_).has_value());
    EXPECT_TRUE(host_.wait_for([](int builds, int live) { return builds == 2 && live == 1; }, 10s));
}

// A play error is not reported. The thread still writes the started line and keeps the stream live
// and the flag set.
TEST_F(OutputCapture, AStreamThatDoesNotStartIsPolledLikeARunningOne) {
    host_.play_error = "Bad state";
    CapturedOutput out(1);
    ASSERT_TRUE(ostrel::start_output_capture(host_).has_value());
    ASSERT_TRUE(out.wait_for("[Audio] Capture stream started\n", 10s));
    EXPECT_TRUE(OUTPUT_CAPTURE_ACTIVE.load());
    EXPECT_EQ(host_.live_streams(), 1);
}

// A stream error after the start is only written to standard error; the flag stays set and the
// stream stays live.
TEST_F(OutputCapture, StreamErrorsGoToStandardErrorAndChangeNothing) {
    CapturedOutput out(1);
    CapturedOutput err(2);
    ASSERT_TRUE(ostrel::start_output_capture(host_).has_value());
    ASSERT_TRUE(out.wait_for("[Audio] Capture stream started\n", 10s));
    ASSERT_TRUE(host_.fail("Connection terminated"));
    EXPECT_EQ(err.text(), "[Audio] Stream error: Connection terminated\n");
    EXPECT_TRUE(OUTPUT_CAPTURE_ACTIVE.load());
    EXPECT_EQ(host_.live_streams(), 1);
}

// Devices without a readable name are skipped, and the rest keep their order. An empty list is a
// success, and an enumeration error gets the "Cannot enumerate devices: " prefix.
TEST(ListOutputDevices, NamesInOrderWithoutUnnamedDevices) {
    ScriptedOutputHost host;
    host.devices = {
        {"a", "First", "a.monitor"}, {"b", std::nullopt, "b.monitor"}, {"c", "Third", "c.monitor"}};
    auto names = ostrel::list_output_devices(host);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, (std::vector<std::string>{"First", "Third"}));

    host.devices.clear();
    names = ostrel::list_output_devices(host);
    ASSERT_TRUE(names.has_value());
    EXPECT_TRUE(names->empty());

    host.enumerate_error = "Timeout";
    names = ostrel::list_output_devices(host);
    ASSERT_FALSE(names.has_value());
    EXPECT_EQ(names.error(), "Cannot enumerate devices: Timeout");
}

}  // namespace
