// The drain loop: the buffer limit, stops in the middle of a drain, poisoned
// buffer mutexes and devices lost during capture.

#include "audio_capture/capture_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_capture.hpp"

namespace ostrel {
namespace {

using namespace capture_test;
using platform::AudioError;
using platform::FakeAudioBackend;
using platform::FakeStep;

// The objects of an opened fake stream, for driving capture_loop directly.
struct OpenedStream {
    // Members are destroyed in reverse declaration order, so the capture client goes first and the
    // enumerator last.
    std::unique_ptr<platform::DeviceEnumerator> enumerator;
    std::unique_ptr<platform::AudioDevice> device;
    std::unique_ptr<platform::AudioClient> client;
    std::unique_ptr<platform::CaptureClient> capture;
};

// Runs the system-path steps of start_capture by hand, without initialize_thread or a thread. Each
// result is dereferenced unchecked, so this must run before any refuse call on these steps.
// Requesting capture_request_format() with no flags gives the 16 kHz mono float stream that
// kMono16k describes.
OpenedStream open_stream(FakeAudioBackend& fake) {
    OpenedStream stream;
    stream.enumerator = std::move(*fake.create_device_enumerator());
    stream.device = std::move(*stream.enumerator->default_audio_endpoint(
        platform::DataFlow::Render, platform::DeviceRole::Console));
    stream.client = std::move(*stream.device->activate());
    EXPECT_TRUE(stream.client->initialize(platform::ShareMode::Shared, 0, kCaptureBufferDuration, 0,
                                          capture_request_format()));
    stream.capture = std::move(*stream.client->capture_service());
    return stream;
}

// The format capture_loop is told the stream has. At 16 kHz mono float32 the samples reach the
// buffer unchanged, which the checks below rely on.
const StreamFormat kMono16k{16'000, 1, 4, SampleKind::Float32};

// The guard is still alive when the exception leaves the block, and that is what poisons the
// mutex. ASSERT_TRUE in a void helper ends only this helper, so callers carry on even if poisoning
// failed.
void poison(PoisonableMutex<CaptureBuffer>& buffer) {
    try {
        auto guard = buffer.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(buffer.is_poisoned());
}

// held samples are placed in the buffer before the loop runs, and appended samples arrive as one
// packet. dropped_before and dropped_after are the drop counter before and after the loop.
struct LimitCase {
    std::string name;
    std::size_t held;
    std::uint64_t dropped_before;
    std::size_t appended;
    std::uint64_t dropped_after;
};

class BufferLimit : public testing::TestWithParam<LimitCase> {};

// The cases put the limit at 480000. OverflowByTen holds 479990 and appends 20, making 480010, so
// 10 are removed from the front. The first kept sample is then 10, the last held one (479989) sits
// at index 479979, and the packet runs from -1 at index 479980 to -20.
TEST_P(BufferLimit, KeepsTheNewestSamples) {
    const LimitCase& c = GetParam();
    FakeAudioBackend fake;
    auto stream = open_stream(fake);
    PoisonableMutex<CaptureBuffer> buffer;
    {
        auto guard = buffer.lock();
        for (std::size_t i = 0; i < c.held; ++i) guard->samples.push_back(static_cast<float>(i));
        guard->dropped = c.dropped_before;
    }
    fake.queue_packet(ramp_packet(c.appended, -1.0f, -1.0f));
    std::atomic<bool> capturing{true};
    // Clearing the flag on the first release makes capture_loop return after this single packet.
    fake.on_release_buffer([&capturing] { capturing.store(false); });
    FirResampler resampler(16'000);

    ASSERT_TRUE(capture_loop(capturing, *stream.capture, kMono16k, resampler, buffer));

    auto guard = buffer.lock();
    const std::size_t total = c.held + c.appended;
    const std::size_t kept = std::min(total, kCaptureBufferLimit);
    const std::size_t removed = total - kept;
    ASSERT_EQ(guard->samples.size(), kept);
    EXPECT_EQ(guard->dropped, c.dropped_after);
    // Oldest first: what is left of the held samples, then the new packet.
    EXPECT_EQ(guard->samples.front(), static_cast<float>(removed));
    // Index held - removed - 1 holds the last surviving held sample, and the next index holds the
    // first sample of the packet.
    EXPECT_EQ(guard->samples[c.held - removed - 1], static_cast<float>(c.held - 1));
    EXPECT_EQ(guard->samples[c.held - removed], -1.0f);
    EXPECT_EQ(guard->samples.back(), -static_cast<float>(c.appended));
}

// DroppedAccumulates shows the counter adds the 10 new drops to the 7 already recorded.
INSTANTIATE_TEST_SUITE_P(Sizes, BufferLimit,
                         testing::Values(LimitCase{"OverflowByTen", 479'990, 0, 20, 10},
                                         LimitCase{"ExactlyFullIsNotTrimmed", 479'980, 0, 20, 0},
                                         LimitCase{"OneOver", 479'999, 0, 2, 1},
                                         LimitCase{"DroppedAccumulates", 479'990, 7, 20, 17}),
                         [](const testing::TestParamInfo<LimitCase>& case_info) {
                             return case_info.param.name;
                         });

// Each packet is a constant 0, 1 or 2, so indices 0, 10 and 29 show all three arrived in order
// even though the flag was cleared after the first. The loop finishes the packets pending in a
// drain before it checks the flag again.
TEST(CaptureLoop, StopDuringADrainFinishesThatDrain) {
    FakeAudioBackend fake;
    auto stream = open_stream(fake);
    for (int p = 0; p < 3; ++p) fake.queue_packet(ramp_packet(10, static_cast<float>(p), 0.0f));
    std::atomic<bool> capturing{true};
    // Cleared after the first packet; the two pending packets still come in.
    fake.on_release_buffer([&capturing] { capturing.store(false); });
    PoisonableMutex<CaptureBuffer> buffer;
    FirResampler resampler(16'000);

    ASSERT_TRUE(capture_loop(capturing, *stream.capture, kMono16k, resampler, buffer));

    auto guard = buffer.lock();
    ASSERT_EQ(guard->samples.size(), 30u);
    EXPECT_EQ(guard->samples[0], 0.0f);
    EXPECT_EQ(guard->samples[10], 1.0f);
    EXPECT_EQ(guard->samples[29], 2.0f);
}

// With the flag already cleared, capture_loop returns success without a single get_buffer call, so
// the queued packet is never read.
TEST(CaptureLoop, ClearedFlagReturnsBeforeReadingAnything) {
    FakeAudioBackend fake;
    auto stream = open_stream(fake);
    fake.queue_packet(ramp_packet(10, 0.0f, 1.0f));
    std::atomic<bool> capturing{false};
    PoisonableMutex<CaptureBuffer> buffer;
    FirResampler resampler(16'000);

    ASSERT_TRUE(capture_loop(capturing, *stream.capture, kMono16k, resampler, buffer));
    EXPECT_EQ(fake.call_count(FakeStep::GetBuffer), 0);
    EXPECT_TRUE(buffer.lock()->samples.empty());
}

// ReleaseBuffer is refused with kErrorInvalidSize, yet the loop still returns success and the five
// samples stay in the buffer.
TEST(CaptureLoop, FailedReleaseKeepsThePacket) {
    FakeAudioBackend fake;
    auto stream = open_stream(fake);
    fake.refuse(FakeStep::ReleaseBuffer, AudioError::from_code(platform::kErrorInvalidSize));
    fake.queue_packet(ramp_packet(5, 0.25f, 0.0f));
    std::atomic<bool> capturing{true};
    fake.on_release_buffer([&capturing] { capturing.store(false); });
    PoisonableMutex<CaptureBuffer> buffer;
    FirResampler resampler(16'000);

    ASSERT_TRUE(capture_loop(capturing, *stream.capture, kMono16k, resampler, buffer));
    EXPECT_EQ(buffer.lock()->samples, std::vector<float>(5, 0.25f));
}

// After three packets are read, the 9.0 written before poisoning is still the only sample, and
// capture_loop still succeeds. lock() on a poisoned buffer still hands out a guard, as the final
// check relies on.
TEST(CaptureLoop, PoisonedBufferCostsThePacketsButNotTheCapture) {
    FakeAudioBackend fake;
    auto stream = open_stream(fake);
    for (int p = 0; p < 3; ++p) fake.queue_packet(ramp_packet(8, 1.0f, 0.0f));
    PoisonableMutex<CaptureBuffer> buffer;
    buffer.lock()->samples = {9.0f};
    poison(buffer);
    std::atomic<bool> capturing{true};
    fake.on_release_buffer([&capturing] { capturing.store(false); });
    FirResampler resampler(16'000);

    ASSERT_TRUE(capture_loop(capturing, *stream.capture, kMono16k, resampler, buffer));
    EXPECT_EQ(fake.call_count(FakeStep::GetBuffer), 3);
    EXPECT_EQ(buffer.lock()->samples, std::vector<float>{9.0f});
}

// failing_step and error are queued as a single failure after one good packet. expected is the
// text the thread must leave in the buffer.
struct LostCase {
    std::string name;
    FakeStep failing_step;
    AudioError error;
    std::string expected;
};

class DeviceLost : public testing::TestWithParam<LostCase> {};

// Runs the real thread. wait_until_consumed waits, within kPatience, until the backend has used up
// the packet and the queued failure. Samples read before the failure stay in the buffer alongside
// the error.
TEST_P(DeviceLost, EndsTheThreadWithTheErrorInTheBuffer) {
    const LostCase& c = GetParam();
    auto fake = std::make_shared<FakeAudioBackend>();
    fake->queue_packet(ramp_packet(16, 0.5f, 0.0f));
    fake->queue_failure(c.failing_step, c.error);
    CaptureHandle handle;
    auto rate = start_capture(handle, fake);
    ASSERT_TRUE(rate) << rate.error();

    ASSERT_TRUE(fake->wait_until_consumed(kPatience));
    // The thread ends by itself; capturing stays set until the pipeline stops it.
    handle.thread->join();
    EXPECT_TRUE(handle.capturing->load());
    const CaptureBuffer buffer = buffer_copy(handle);
    ASSERT_TRUE(buffer.error.has_value());
    EXPECT_EQ(*buffer.error, c.expected);
    EXPECT_EQ(buffer.samples, std::vector<float>(16, 0.5f));

    const auto calls = fake->calls();
    // calls.end() - 6 needs at least six calls, which the startup steps alone provide. A lost
    // device still gets stop and the full release sequence.
    const std::vector<std::string> tail(calls.end() - 6, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"stop", "release capture client",
                                              "release audio client", "release device",
                                              "release enumerator", "uninitialize_thread"}));
}

// With an empty description the text ends in the bare code, as it does for startup errors.
INSTANTIATE_TEST_SUITE_P(
    Steps, DeviceLost,
    testing::Values(
        LostCase{"PacketSize", FakeStep::NextPacketSize,
                 AudioError::from_code(platform::kErrorDeviceInvalidated),
                 "Audio device lost: The audio endpoint device has been unplugged or made "
                 "unavailable (0x88890004)"},
        LostCase{"PacketRead", FakeStep::GetBuffer,
                 AudioError{platform::kErrorServiceNotRunning, "Connection terminated"},
                 "Audio device lost: Connection terminated (0x88890010)"},
        LostCase{"NoDescription", FakeStep::NextPacketSize, AudioError{0x88890004, ""},
                 "Audio device lost: 0x88890004"}),
    [](const testing::TestParamInfo<LostCase>& case_info) { return case_info.param.name; });

// The buffer is poisoned before start, yet start_capture succeeds and the thread still cleans up
// through uninitialize_thread. Only the error text is missing from the buffer afterwards.
TEST(DeviceLost, PoisonedBufferLosesTheErrorTextOnly) {
    auto fake = std::make_shared<FakeAudioBackend>();
    fake->queue_failure(FakeStep::NextPacketSize,
                        AudioError::from_code(platform::kErrorDeviceInvalidated));
    CaptureHandle handle;
    poison(*handle.buffer);
    ASSERT_TRUE(start_capture(handle, fake));
    ASSERT_TRUE(fake->wait_until_consumed(kPatience));
    handle.thread->join();
    EXPECT_EQ(fake->calls().back(), "uninitialize_thread");
    EXPECT_FALSE(handle.buffer->lock()->error.has_value());
}

}  // namespace
}  // namespace ostrel
