#pragma once
// The whisper.cpp parameters the speech engine runs with. Internal to the
// engine; the engine's own header stays free of whisper.cpp.

#include <cstddef>

#include <whisper.h>

namespace ostrel {

// Shorter audio is not recognised at all.
inline constexpr std::size_t kMinRecognisedSamples = 4000;
// Shorter audio is extended with silence to this length.
inline constexpr std::size_t kMinWhisperSamples = 17600;
inline constexpr int kMaxThreads = 8;
inline constexpr int kPartialAudioCtxMin = 384;
inline constexpr int kPartialAudioCtxMax = 1500;
inline constexpr int kPartialAudioCtxStep = 64;
inline constexpr std::size_t kDtwMemSize = 134217728;

// The model loading parameters: CPU only, no flash attention, no token-level
// timing.
whisper_context_params engine_context_params();

// The encoder context of a partial recognition of sample_count samples: the
// audio's length in encoder frames (50 per second) plus one second, rounded up
// to a multiple of 64 and kept within 384 and 1,500.
int partial_audio_ctx(std::size_t sample_count);

// The decoding parameters of one recognition. prompt is null for no prompt;
// sample_count is the length handed to whisper.cpp.
whisper_full_params engine_full_params(int n_threads, const char* prompt, bool final,
                                       std::size_t sample_count);

// The engine's thread count for a processor with this many cores.
int engine_thread_count(unsigned cores);

}  // namespace ostrel
