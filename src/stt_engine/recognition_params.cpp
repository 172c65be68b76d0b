/*
 * Builds the whisper settings for the engine: context settings for a CPU-only model without token
 * timing, the settings of each run, and the thread count. A final run uses the whole 30-second
 * window; a partial run shrinks the encoder window to its audio and retries at no higher
 * temperature.
 */
#include "stt_engine/recognition_params.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace ostrel {

whisper_context_params engine_context_params() {
    whisper_context_params params{};
    params.use_gpu = false;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    params.dtw_n_top = -1;
    params.dtw_aheads = whisper_aheads{0, nullptr};
    params.dtw_mem_size = kDtwMemSize;
    return params;
}

int partial_audio_ctx(std::size_t sample_count) {
    // Evaluated step by step in double precision; the order of the operations
    // decides borderline lengths.
    const double seconds = static_cast<double>(sample_count) / 16000.0;
    // Fifty encoder frames per second (1500 per 30 s) plus one spare second: 14 s (224,000
    // samples) gives 15 / 30 × 1500 = 750 frames, and 29 s exactly 1500.
    const double frames = std::ceil((seconds + 1.0) / 30.0 * 1500.0);
    std::int64_t ctx = 0;
    if (std::isnan(frames)) {
        ctx = 0;
    } else if (frames >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        ctx = std::numeric_limits<std::int32_t>::max();
    } else if (frames <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        ctx = std::numeric_limits<std::int32_t>::min();
    } else {
        ctx = static_cast<std::int32_t>(frames);
    }
    // Up to the next multiple of the step (ctx is never negative here).
    if (ctx % kPartialAudioCtxStep != 0) ctx += kPartialAudioCtxStep - ctx % kPartialAudioCtxStep;
    if (ctx < kPartialAudioCtxMin) ctx = kPartialAudioCtxMin;
    if (ctx > kPartialAudioCtxMax) ctx = kPartialAudioCtxMax;
    return static_cast<int>(ctx);
}

whisper_full_params engine_full_params(int n_threads, const char* prompt, bool final,
                                       std::size_t sample_count) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    // With greedy sampling and best_of 1, each step takes the single most likely token.
    params.greedy.best_of = 1;
    params.n_threads = n_threads;
    params.language = "en";
    params.translate = false;
    // no_context keeps earlier output out of the prompt, so only prompt steers the decoder.
    params.no_context = true;
    params.no_timestamps = true;
    params.single_segment = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_blank = true;
    params.suppress_nst = true;
    if (prompt != nullptr) params.initial_prompt = prompt;
    if (!final) {
        params.audio_ctx = partial_audio_ctx(sample_count);
        params.temperature_inc = 0.0f;
    }
    return params;
}

int engine_thread_count(unsigned cores) {
    // Zero cores, an unknown count, falls back to one thread.
    if (cores == 0) return 1;
    if (cores > static_cast<unsigned>(kMaxThreads)) return kMaxThreads;
    return static_cast<int>(cores);
}

}  // namespace ostrel
