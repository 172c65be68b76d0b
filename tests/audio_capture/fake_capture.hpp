#pragma once
// Helpers for capture tests on the scripted audio backend.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio_capture/capture_thread.hpp"
#include "platform/audio/fake_audio_backend.hpp"

namespace ostrel::capture_test {

inline constexpr std::chrono::seconds kPatience{10};

inline const std::string kNoMicrophoneText =
    "No microphone found. Connect one and set it as the default communications device in "
    "Windows Sound settings.";
inline const std::string kMicrophoneBlockedText =
    "Microphone access is blocked. In Windows Settings > Privacy > Microphone, turn on \"Let "
    "desktop apps access your microphone\".";

// Clears capturing and joins the capture thread.
inline void stop_capture(CaptureHandle& handle) {
    handle.capturing->store(false);
    if (handle.thread) {
        handle.thread->join();
        handle.thread.reset();
    }
}

// A copy of the buffer's record.
inline CaptureBuffer buffer_copy(CaptureHandle& handle) {
    return *handle.buffer->lock();
}

struct QueuedCapture {
    Result<std::uint32_t> rate;
    CaptureBuffer buffer;
};

// Starts a capture on fake, lets it take every queued packet, then stops it.
inline QueuedCapture capture_queued(const std::shared_ptr<platform::FakeAudioBackend>& fake,
                                    bool is_mic = false) {
    CaptureHandle handle;
    handle.is_mic = is_mic;
    QueuedCapture result{start_capture(handle, fake), {}};
    if (result.rate) {
        EXPECT_TRUE(fake->wait_until_consumed(kPatience)) << "packets left unread";
        stop_capture(handle);
    }
    result.buffer = buffer_copy(handle);
    return result;
}

// A mono float packet of count samples counting up from first in steps of step.
inline platform::FakePacket ramp_packet(std::size_t count, float first, float step) {
    std::vector<float> samples;
    for (std::size_t i = 0; i < count; ++i) samples.push_back(first + step * static_cast<float>(i));
    return platform::float_packet(samples, 1);
}

}  // namespace ostrel::capture_test
