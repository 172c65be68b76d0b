#pragma once
// The PulseAudio backend of the audio endpoint layer.
//
// - The default render endpoint is the server's default sink; it is captured
//   as a loopback through the sink's monitor source. The default capture
//   endpoint (every role) is the server's default source.
// - The mix format is the endpoint source's own sample spec as an extensible
//   format (float, or integer PCM of 8, 16, 24 or 32 bits; 24-in-32 and
//   companded specs are named as 32- and 16-bit PCM, which the server converts).
// - initialize() opens a record stream; with kStreamFlagAutoConvertPcm the
//   server converts the endpoint's samples to the requested format, rate and
//   channel count, otherwise the format must be the mix format. The buffer
//   duration and periodicity are not used: the stream delivers 10 ms fragments
//   and the server queues up to its own maximum (some sources deliver in bursts
//   of a second or more).
// - The stream never follows another device: when its device goes away, the
//   next packet query fails with kErrorDeviceInvalidated; when the server goes
//   away, with kErrorServiceNotRunning.
// - A loopback delivers packets only while something plays (like a Windows
//   loopback stream).
// - Holes in the recorded data come out as packets without data, flagged silent.
//
// Every object of one capture shares that capture's server connection and
// must stay on the thread that created the enumerator.

#include <memory>
#include <optional>
#include <string>

#include "platform/audio/audio_endpoint.hpp"

namespace ostrel::platform {

// A backend talking to server (a PulseAudio server string such as
// "unix:/run/user/1000/pulse/native"), or to libpulse's default server.
std::shared_ptr<AudioBackend> make_pulse_audio_backend(std::optional<std::string> server = {});

}  // namespace ostrel::platform
