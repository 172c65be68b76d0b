#pragma once
// The drain loop of a running capture: every 20 ms it reads every waiting
// packet, converts it to 16 kHz mono and appends it to the source's buffer.

#include <atomic>
#include <chrono>

#include "audio_capture/capture_buffer.hpp"
#include "audio_capture/fir_resampler.hpp"
#include "audio_capture/stream_format.hpp"
#include "main/app_handle.hpp"
#include "platform/audio/audio_endpoint.hpp"

namespace ostrel {

// Pause between two drains of the endpoint.
inline constexpr std::chrono::milliseconds kCaptureLoopSleep{20};

// Runs while capturing is set (checked before the first pause and after each
// complete drain, so a stop lets the current drain finish). Per packet: decode
// by format.sample_kind (a packet flagged silent, or without data, is
// frames x channels zeros), release it, down-mix 2 or more channels, resample,
// and append under the buffer's mutex with the kCaptureBufferLimit cap (a
// poisoned mutex costs the packet). Returns success once capturing is found
// cleared, or "Audio device lost: {}" when the packet size or the packet cannot
// be read.
Status capture_loop(const std::atomic<bool>& capturing, platform::CaptureClient& client,
                    const StreamFormat& format, FirResampler& resampler,
                    PoisonableMutex<CaptureBuffer>& buffer);

}  // namespace ostrel
