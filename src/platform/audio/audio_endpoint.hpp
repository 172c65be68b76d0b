#pragma once
// The audio endpoint layer: capture from the default output device (as a
// loopback of what it plays) or from the default microphone, in the steps of
// the Windows Core Audio interfaces, so the capture code reads the same on
// every backend:
//
//   AudioBackend::initialize_thread          (CoInitializeEx, multithreaded)
//   AudioBackend::create_device_enumerator   (IMMDeviceEnumerator)
//   DeviceEnumerator::default_audio_endpoint (GetDefaultAudioEndpoint)
//   AudioDevice::activate                    (IMMDevice::Activate -> IAudioClient)
//   AudioClient::initialize / mix_format / capture_service / start / stop
//   CaptureClient::next_packet_size / get_buffer / release_buffer
//   destroying the objects                   (Release, capture client first)
//   AudioBackend::uninitialize_thread        (CoUninitialize)
//
// Every fallible call answers an AudioError (HRESULT code + description).
// A call may succeed and still yield no object (a null pointer); callers treat
// that as a failure of the step. The objects of one capture are created and
// used on one thread and must be destroyed before uninitialize_thread.
//
// Backends: PulseAudio (pulse_audio_backend.hpp; the default) and a scripted
// fake for tests (fake_audio_backend.hpp).

#include <cstdint>
#include <memory>

#include "platform/audio/audio_error.hpp"
#include "platform/audio/wave_format.hpp"

namespace ostrel::platform {

enum class DataFlow { Render, Capture };
enum class DeviceRole { Console, Multimedia, Communications };
enum class ShareMode { Shared, Exclusive };

// Stream flags of AudioClient::initialize.
inline constexpr std::uint32_t kStreamFlagLoopback = 0x00020000;
inline constexpr std::uint32_t kStreamFlagSrcDefaultQuality = 0x08000000;
inline constexpr std::uint32_t kStreamFlagAutoConvertPcm = 0x80000000;

// Flags of a captured packet.
inline constexpr std::uint32_t kBufferFlagDataDiscontinuity = 0x1;
inline constexpr std::uint32_t kBufferFlagSilent = 0x2;
inline constexpr std::uint32_t kBufferFlagTimestampError = 0x4;

// Durations of AudioClient::initialize are in 100-nanosecond units.
inline constexpr std::int64_t kHundredNanosecondsPerSecond = 10'000'000;

// One packet of captured frames. data holds frames * block_align bytes of the
// stream format and stays valid until release_buffer; it may be null (treat the
// packet as silence, like a packet with kBufferFlagSilent).
struct CapturePacket {
    const std::uint8_t* data = nullptr;
    std::uint32_t frames = 0;
    std::uint32_t flags = 0;
};

class CaptureClient {
public:
    virtual ~CaptureClient() = default;
    // Frames in the next packet; 0 when no packet is waiting.
    virtual AudioResult<std::uint32_t> next_packet_size() = 0;
    // The next packet (0 frames when none is waiting). Release it before the next call.
    virtual AudioResult<CapturePacket> get_buffer() = 0;
    // Releases the packet of the last get_buffer; frames is the count it reported.
    virtual AudioStatus release_buffer(std::uint32_t frames) = 0;
};

class AudioClient {
public:
    virtual ~AudioClient() = default;
    // Opens the stream. buffer_duration and periodicity are in 100 ns units.
    // With kStreamFlagAutoConvertPcm any PCM or float format is converted from the
    // endpoint's; without it the format must be the endpoint's mix format.
    virtual AudioStatus initialize(ShareMode share_mode, std::uint32_t stream_flags,
                                   std::int64_t buffer_duration, std::int64_t periodicity,
                                   const WaveFormat& format) = 0;
    // The format the endpoint mixes in.
    virtual AudioResult<WaveFormat> mix_format() = 0;
    // The capture interface of an initialised stream.
    virtual AudioResult<std::unique_ptr<CaptureClient>> capture_service() = 0;
    virtual AudioStatus start() = 0;
    virtual AudioStatus stop() = 0;
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // A new, uninitialised client on this endpoint.
    virtual AudioResult<std::unique_ptr<AudioClient>> activate() = 0;
};

class DeviceEnumerator {
public:
    virtual ~DeviceEnumerator() = default;
    // The default render endpoint (captured as a loopback) or the default capture endpoint.
    virtual AudioResult<std::unique_ptr<AudioDevice>> default_audio_endpoint(DataFlow flow,
                                                                             DeviceRole role) = 0;
};

// One audio system. Shared between threads; each capture thread brackets its
// work with initialize_thread and uninitialize_thread.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual AudioStatus initialize_thread() = 0;
    virtual void uninitialize_thread() = 0;
    virtual AudioResult<std::unique_ptr<DeviceEnumerator>> create_device_enumerator() = 0;
};

// The system's audio backend (PulseAudio, default server).
std::shared_ptr<AudioBackend> default_audio_backend();

}  // namespace ostrel::platform
