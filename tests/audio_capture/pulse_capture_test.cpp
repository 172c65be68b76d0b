// Capture through a real PulseAudio daemon: the loopback of the default sink
// while something plays into it, the default source as the microphone, and
// the server or the device going away in the middle of a capture.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <expected>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_capture.hpp"
#include "platform/audio/pulse_audio_backend.hpp"
#include "support/patience.hpp"
#include "support/pulse_daemon.hpp"

namespace ostrel {
namespace {

using namespace capture_test;
using test::PulseDaemon;

using Clock = std::chrono::steady_clock;

void sleep_ms(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Waits until the buffer holds at least count samples or has an error.
bool wait_for_samples(CaptureHandle& handle, std::size_t count) {
    const auto deadline = Clock::now() + testing::patient(std::chrono::seconds(10));
    while (Clock::now() < deadline) {
        {
            auto guard = handle.buffer->lock();
            if (guard->samples.size() >= count || guard->error) return true;
        }
        sleep_ms(10);
    }
    return false;
}

std::optional<std::string> wait_for_error(CaptureHandle& handle) {
    const auto deadline = Clock::now() + testing::patient(std::chrono::seconds(10));
    while (Clock::now() < deadline) {
        if (auto error = handle.buffer->lock()->error) return error;
        sleep_ms(10);
    }
    return std::nullopt;
}

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last loud sample
    std::size_t size() const { return end - begin; }
};

// From the first to the last sample louder than threshold.
std::optional<Span> loud_span(const std::vector<float>& samples, float threshold) {
    Span span;
    bool found = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > threshold) {
            if (!found) span.begin = i;
            found = true;
            span.end = i + 1;
        }
    }
    if (!found) return std::nullopt;
    return span;
}

double rms(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) sum += double{samples[i]} * samples[i];
    return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0.0;
}

std::size_t sign_changes(const std::vector<float>& samples, std::size_t begin, std::size_t end) {
    std::size_t changes = 0;
    for (std::size_t i = begin + 1; i < end; ++i) {
        if ((samples[i - 1] < 0.0f) != (samples[i] < 0.0f)) ++changes;
    }
    return changes;
}

// Length in seconds of a PCM WAV file (its data chunk over its byte rate).
double wav_seconds(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    auto u32 = [&bytes](std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) {
            value =
                (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
        }
        return value;
    };
    std::uint32_t byte_rate = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        std::uint32_t size = u32(at + 4);
        if (id == "fmt ") byte_rate = u32(at + 16);
        // Streamed output may leave the data size unset: take the rest of the file.
        if (id == "data") {
            if (size == 0 || size == 0xFFFFFFFF || at + 8 + size > bytes.size()) {
                size = static_cast<std::uint32_t>(bytes.size() - at - 8);
            }
            return byte_rate > 0 ? static_cast<double>(size) / byte_rate : 0.0;
        }
        at += 8 + size + (size & 1);
    }
    return 0.0;
}

// Plays ten seconds of a tone into the daemon's default sink, in the background.
std::expected<std::unique_ptr<test::BackgroundProgram>, std::string> play_in_background(
    PulseDaemon& daemon) {
    const auto tone = daemon.folder() / "long-tone.wav";
    if (test::run_program({"sox", "-n", "-r", "48000", "-c", "2", tone.string(), "synth", "10",
                           "sine", "300", "vol", "0.3"}) != 0) {
        return std::unexpected("sox failed");
    }
    return daemon.start_background({"paplay", tone.string()});
}

std::vector<float> capture_while(PulseDaemon& daemon, bool is_mic,
                                 const std::vector<std::string>& player) {
    CaptureHandle handle;
    handle.is_mic = is_mic;
    auto rate = start_capture(handle, platform::make_pulse_audio_backend(daemon.server()));
    EXPECT_TRUE(rate) << rate.error();
    if (!rate) return {};
    EXPECT_EQ(*rate, 16'000u) << "the server converts to 16 kHz mono float";
    sleep_ms(300);  // the stream runs before the sound starts
    if (!player.empty()) {
        EXPECT_EQ(daemon.run(player), 0) << player.front() << " failed";
    }
    sleep_ms(400);  // let the last packets through
    stop_capture(handle);
    const CaptureBuffer buffer = buffer_copy(handle);
    EXPECT_FALSE(buffer.error.has_value()) << *buffer.error;
    return buffer.samples;
}

TEST(PulseCapture, LoopbackRecordsAToneAtSixteenKilohertz) {
    OSTREL_PULSE_REQUIRE_PROGRAMS("sox", "paplay");
    OSTREL_START_PULSE_DAEMON(daemon, {"module-null-sink sink_name=ostrel_test_sink"});
    ASSERT_EQ(daemon.run({"pactl", "set-default-sink", "ostrel_test_sink"}), 0);
    const auto tone = daemon.folder() / "tone.wav";
    // Half a second of silence, one second of 440 Hz, half a second of silence.
    ASSERT_EQ(test::run_program({"sox", "-n", "-r", "44100", "-c", "2", tone.string(), "synth",
                                 "1.0", "sine", "440", "vol", "0.5", "pad", "0.5", "0.5"}),
              0);

    const auto samples = capture_while(daemon, false, {"paplay", tone.string()});

    const auto span = loud_span(samples, 0.05f);
    ASSERT_TRUE(span) << "nothing audible among " << samples.size() << " samples";
    // One second of sound is 16,000 samples.
    EXPECT_NEAR(static_cast<double>(span->size()), 16'000.0, 800.0);
    // 440 Hz: 880 sign changes per second.
    EXPECT_NEAR(static_cast<double>(sign_changes(samples, span->begin, span->end)),
                880.0 * span->size() / 16'000.0, 20.0);
    // A sine of amplitude 0.5 has an RMS of 0.354.
    EXPECT_NEAR(rms(samples, span->begin + 2'000, span->end - 2'000), 0.3536, 0.03);
    // The silence played before the tone arrives as silence. (A loopback delivers
    // nothing while nothing plays.)
    ASSERT_GT(span->begin, 4'000u);
    EXPECT_LT(rms(samples, 0, span->begin - 100), 1e-4);
}

TEST(PulseCapture, LoopbackRecordsSpeech) {
    OSTREL_PULSE_REQUIRE_PROGRAMS("espeak-ng", "sox", "paplay");
    OSTREL_START_PULSE_DAEMON(daemon, {"module-null-sink sink_name=ostrel_test_sink"});
    ASSERT_EQ(daemon.run({"pactl", "set-default-sink", "ostrel_test_sink"}), 0);
    const auto speech = daemon.folder() / "speech.wav";
    ASSERT_EQ(test::run_program({"espeak-ng", "-w", speech.string(),
                                 "What is the difference between a process and a thread?"}),
              0);
    const double seconds = wav_seconds(speech);
    ASSERT_GT(seconds, 1.0);
    const auto padded = daemon.folder() / "padded.wav";
    ASSERT_EQ(test::run_program({"sox", speech.string(), padded.string(), "pad", "0.5", "0.5"}), 0);

    const auto samples = capture_while(daemon, false, {"paplay", padded.string()});

    const auto span = loud_span(samples, 0.02f);
    ASSERT_TRUE(span) << "nothing audible among " << samples.size() << " samples";
    // The spoken part fits in the file's length at 16 kHz (leading and trailing
    // pauses of the file are quiet).
    EXPECT_LE(static_cast<double>(span->size()), seconds * 16'000.0 * 1.05);
    EXPECT_GE(static_cast<double>(span->size()), seconds * 16'000.0 * 0.5);
    const double speech_rms = rms(samples, span->begin, span->end);
    EXPECT_GT(speech_rms, 0.02);
    ASSERT_GT(span->begin, 4'000u);
    EXPECT_LT(rms(samples, 0, span->begin - 100), 1e-4);
}

TEST(PulseCapture, MicrophoneRecordsTheDefaultSource) {
    OSTREL_START_PULSE_DAEMON(
        daemon, {"module-null-sink sink_name=ostrel_test_sink",
                 "module-sine-source source_name=ostrel_mic rate=48000 frequency=1000"});
    ASSERT_EQ(daemon.run({"pactl", "set-default-source", "ostrel_mic"}), 0);
    CaptureHandle handle;
    handle.is_mic = true;
    auto rate = start_capture(handle, platform::make_pulse_audio_backend(daemon.server()));
    ASSERT_TRUE(rate) << rate.error();
    EXPECT_EQ(*rate, 16'000u);
    ASSERT_TRUE(wait_for_samples(handle, 16'000));
    stop_capture(handle);

    const CaptureBuffer buffer = buffer_copy(handle);
    ASSERT_FALSE(buffer.error.has_value()) << *buffer.error;
    ASSERT_GE(buffer.samples.size(), 16'000u);
    const std::size_t begin = 1'000;  // past the converter's start-up
    const std::size_t end = buffer.samples.size();
    // The test source: a 1,000 Hz sine of amplitude 0.5.
    EXPECT_NEAR(rms(buffer.samples, begin, end), 0.3536, 0.03);
    EXPECT_NEAR(static_cast<double>(sign_changes(buffer.samples, begin, end)),
                2'000.0 * (end - begin) / 16'000.0, 0.02 * 2'000.0 * (end - begin) / 16'000.0);
}

// Starts a loopback capture of the default sink while a tone plays into it,
// and waits until the first samples have arrived.
void capture_a_playing_tone(PulseDaemon& daemon, CaptureHandle& handle,
                            std::unique_ptr<test::BackgroundProgram>& player) {
    auto rate = start_capture(handle, platform::make_pulse_audio_backend(daemon.server()));
    ASSERT_TRUE(rate) << rate.error();
    auto started = play_in_background(daemon);
    ASSERT_TRUE(started) << started.error();
    player = std::move(*started);
    ASSERT_TRUE(wait_for_samples(handle, 1'600));
    ASSERT_FALSE(handle.buffer->lock()->error.has_value());
}

// Waits for the capture to end with "Audio device lost" and the given code,
// and joins its thread.
void expect_device_lost(CaptureHandle& handle, const std::string& code) {
    const auto error = wait_for_error(handle);
    ASSERT_TRUE(error) << "the capture thread did not notice";
    EXPECT_EQ(error->rfind("Audio device lost: ", 0), 0u) << *error;
    EXPECT_TRUE(error->ends_with(code)) << *error;
    handle.thread->join();  // ended by itself
}

TEST(PulseCapture, LosingTheServerEndsTheCaptureWithDeviceLost) {
    OSTREL_PULSE_REQUIRE_PROGRAMS("sox", "paplay");
    OSTREL_START_PULSE_DAEMON(daemon, {"module-null-sink sink_name=ostrel_test_sink"});
    CaptureHandle handle;
    std::unique_ptr<test::BackgroundProgram> player;
    ASSERT_NO_FATAL_FAILURE(capture_a_playing_tone(daemon, handle, player));

    daemon.kill();

    ASSERT_NO_FATAL_FAILURE(expect_device_lost(handle, "(0x88890010)"));
    EXPECT_TRUE(handle.capturing->load());
}

TEST(PulseCapture, RemovingTheDeviceEndsTheCaptureWithDeviceLost) {
    OSTREL_PULSE_REQUIRE_PROGRAMS("sox", "paplay");
    OSTREL_START_PULSE_DAEMON(daemon, {"module-null-sink sink_name=ostrel_test_sink"});
    CaptureHandle handle;
    std::unique_ptr<test::BackgroundProgram> player;
    ASSERT_NO_FATAL_FAILURE(capture_a_playing_tone(daemon, handle, player));

    ASSERT_EQ(daemon.run({"pactl", "unload-module", "module-null-sink"}), 0);

    ASSERT_NO_FATAL_FAILURE(expect_device_lost(handle, "(0x88890004)"));
}

TEST(PulseCapture, ServerWithoutDevices) {
    OSTREL_START_PULSE_DAEMON(daemon, {});
    auto backend = platform::make_pulse_audio_backend(daemon.server());

    CaptureHandle system;
    auto system_rate = start_capture(system, backend);
    ASSERT_FALSE(system_rate);
    EXPECT_EQ(system_rate.error(),
              "Failed to get default output device: There is no output device (0x80070490)");

    CaptureHandle microphone;
    microphone.is_mic = true;
    auto mic_rate = start_capture(microphone, backend);
    ASSERT_FALSE(mic_rate);
    EXPECT_EQ(mic_rate.error(), kNoMicrophoneText);
}

TEST(PulseCapture, NoServer) {
    const auto missing = std::filesystem::path(::testing::TempDir()) / "no-such-pulse" / "native";
    auto backend = platform::make_pulse_audio_backend("unix:" + missing.string());
    for (bool is_mic : {false, true}) {
        CaptureHandle handle;
        handle.is_mic = is_mic;
        auto rate = start_capture(handle, backend);
        ASSERT_FALSE(rate);
        EXPECT_EQ(rate.error(),
                  "Failed to create device enumerator: Connection refused (0x88890010)");
    }
}

// The daemon that scripts/test.sh starts, reached as the system's default
// backend. Nothing is played into its shared sink (other tests listen to it),
// so this only opens and closes both streams.
TEST(PulseCapture, DefaultServerOpensBothSources) {
    if (!test::pulse_required()) GTEST_SKIP() << "OSTREL_TEST_PULSE unset: no shared daemon";
    for (bool is_mic : {false, true}) {
        CaptureHandle handle;
        handle.is_mic = is_mic;
        auto rate = start_capture(handle);
        ASSERT_TRUE(rate) << rate.error();
        EXPECT_EQ(*rate, 16'000u);
        sleep_ms(200);
        stop_capture(handle);
        const CaptureBuffer buffer = buffer_copy(handle);
        EXPECT_FALSE(buffer.error.has_value()) << *buffer.error;
    }
}

}  // namespace
}  // namespace ostrel
