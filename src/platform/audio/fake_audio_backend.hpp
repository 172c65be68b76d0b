#pragma once
// A scripted audio backend for tests. It plays one endpoint whose behaviour a
// test chooses: the mix format, a refusal (an AudioError), a success that
// yields no object, or an exception at any step and call; and the packets the
// capture client hands out (data, silent flag, no data) followed, if wanted, by
// a failure in the middle of a capture. Every call except the packet-size poll
// is recorded, so tests can check arguments and the order of releases.
//
// The script may be changed and packets queued from another thread while a
// capture runs.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/audio_endpoint.hpp"

namespace ostrel::platform {

enum class FakeStep {
    InitializeThread,
    CreateEnumerator,
    DefaultEndpoint,
    Activate,
    Initialize,
    MixFormat,
    CaptureService,
    Start,
    NextPacketSize,
    GetBuffer,
    ReleaseBuffer,
    Stop,
};

struct FakePacket {
    std::vector<std::uint8_t> bytes;
    std::uint32_t frames = 0;
    std::uint32_t flags = 0;
    bool null_data = false;  // get_buffer answers no data pointer
};

// A packet of interleaved 32-bit float samples.
FakePacket float_packet(std::span<const float> interleaved, std::uint16_t channels);
// A packet of raw bytes holding frames frames.
FakePacket byte_packet(std::vector<std::uint8_t> bytes, std::uint32_t frames);
// A packet flagged silent whose bytes are not zero (they must be ignored).
FakePacket silent_packet(std::uint32_t frames, std::uint16_t block_align);

class FakeAudioBackend final : public AudioBackend {
public:
    FakeAudioBackend();

    // The endpoint's mix format; 48,000 Hz stereo 32-bit float (extensible) unless set.
    void set_mix_format(const WaveFormat& format);
    // The call of step (1 = the first call, 2 = the second, ...; 0 = every call)
    // fails with error.
    void refuse(FakeStep step, AudioError error, int call = 0);
    // The call succeeds but yields no object (steps that yield an object).
    void yield_nothing(FakeStep step, int call = 0);
    // The call throws std::runtime_error("fake audio endpoint failure").
    void throw_at(FakeStep step, int call = 0);

    // Appends a packet to what the capture client will hand out.
    void queue_packet(FakePacket packet);
    // Once the packets queued before it are taken, step (NextPacketSize or
    // GetBuffer) fails with error on every call.
    void queue_failure(FakeStep step, AudioError error);
    // Runs after every release of a packet, on the capturing thread.
    void on_release_buffer(std::function<void()> hook);

    // The calls so far, e.g. "activate",
    // "initialize(shared, 0x88000000, 2000000, 0, tag 0x3, 1 ch, ...)",
    // "get_buffer 480", "release audio client".
    std::vector<std::string> calls() const;
    // How often step was called.
    int call_count(FakeStep step) const;
    // Waits until every queued packet has been released and a queued failure
    // has been reported. False when timeout passes first.
    bool wait_until_consumed(std::chrono::milliseconds timeout) const;

    AudioStatus initialize_thread() override;
    void uninitialize_thread() override;
    AudioResult<std::unique_ptr<DeviceEnumerator>> create_device_enumerator() override;

    // Shared with the objects the backend hands out.
    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace ostrel::platform
