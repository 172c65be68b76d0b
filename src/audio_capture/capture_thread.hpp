#pragma once
// Capture of one source on its own thread: the system sound (a loopback of the
// default output device) or the microphone (the default communications
// capture device), delivered as 16 kHz mono float samples into the source's
// CaptureBuffer.
//
// Typical use (the pipeline holds its lock around both):
//
//   CaptureHandle handle;                 // new buffer, capturing false
//   auto rate = start_capture(handle);    // waits up to 10 s for the stream
//   ...                                   // the processing loop drains handle.buffer
//   handle.capturing->store(false);       // stop:
//   handle.thread->join();                // within about one drain and 20 ms
//
// Start-up errors come back from start_capture; errors after a successful
// start ("Audio device lost: {}") end the thread and are left in the buffer's
// error while capturing stays set.

#include <cstdint>
#include <memory>

#include "audio_capture/capture_buffer.hpp"
#include "audio_capture/capture_handle.hpp"
#include "audio_capture/capture_loop.hpp"
#include "audio_capture/startup_channel.hpp"
#include "audio_capture/stream_format.hpp"
#include "main/app_handle.hpp"
#include "platform/audio/audio_endpoint.hpp"

namespace ostrel {

// Longest wait of start_capture for the capture thread's start-up message.
inline constexpr std::chrono::seconds kCaptureStartupWait{10};
// Endpoint buffer duration (100 ns units, 200 ms) and periodicity of both stream
// initialisations.
inline constexpr std::int64_t kCaptureBufferDuration = 2'000'000;
inline constexpr std::int64_t kCapturePeriodicity = 0;

// The format asked for first: 16,000 Hz mono 32-bit float.
platform::WaveFormat capture_request_format();

// Starts the capture thread of handle on backend and waits up to 10 s for it to
// open its stream. Answers the stream's sample rate (the thread keeps running
// and handle.thread holds it), or an error text: "Already capturing" when
// handle.capturing is already set (nothing else changes); the thread's start-up
// error; or "Timeout waiting for audio capture to start" when no message comes
// in time or the thread ends without one. After an error, capturing is clear
// and the thread has been joined. An earlier join handle in handle.thread is
// released without joining.
Result<std::uint32_t> start_capture(CaptureHandle& handle,
                                    std::shared_ptr<platform::AudioBackend> backend);
// The same on the system's audio backend.
Result<std::uint32_t> start_capture(CaptureHandle& handle);

// Body of a capture thread: runs capture_device; on an error sends the text on
// the start-up channel and, while capturing is still set, stores it as the
// buffer's error (unless the buffer's mutex is poisoned).
void run_capture_thread(StartupSender sender, SharedFlag capturing, SharedCaptureBuffer buffer,
                        bool is_mic, std::shared_ptr<platform::AudioBackend> backend);

// One capture from opening the device to releasing it: opens the stream (16 kHz
// mono float first, else the endpoint's mix format), sends the stream rate on
// the start-up channel, runs capture_loop until it returns, then stops the
// stream and releases everything. Answers capture_loop's result or the error
// text of the failed step.
Status capture_device(StartupSender& sender, const SharedFlag& capturing,
                      const SharedCaptureBuffer& buffer, bool is_mic,
                      platform::AudioBackend& backend);

}  // namespace ostrel
