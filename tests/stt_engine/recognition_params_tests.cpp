// The whisper.cpp parameters of the speech engine.

#include "stt_engine/recognition_params.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

namespace ostrel {
namespace {

// A sample count and the audio_ctx expected for it.
struct ContextCase {
    std::size_t samples;
    int expected;
};

// Lets gtest show a case as its sample count rather than raw bytes.
void PrintTo(const ContextCase& c, std::ostream* out) {
    *out << c.samples << " samples";
}

class PartialAudioCtx : public ::testing::TestWithParam<ContextCase> {};

TEST_P(PartialAudioCtx, FollowsTheAudioLength) {
    EXPECT_EQ(partial_audio_ctx(GetParam().samples), GetParam().expected)
        << GetParam().samples << " samples";
}

// Up to 106880 samples give the floor of 384, and one sample more gives 448, so values rise in
// steps of 64. 455040 samples give 1472, and one more reaches the 1500 ceiling.
INSTANTIATE_TEST_SUITE_P(
    Lengths, PartialAudioCtx,
    ::testing::Values(ContextCase{0, 384}, ContextCase{17600, 384}, ContextCase{106880, 384},
                      ContextCase{106881, 448}, ContextCase{112000, 448},
                      // 7.96 s: the double-precision steps land just above 448.
                      ContextCase{127360, 512}, ContextCase{160000, 576}, ContextCase{240000, 832},
                      ContextCase{455040, 1472}, ContextCase{455041, 1500},
                      ContextCase{480000, 1500}, ContextCase{16000000, 1500},
                      // Beyond the 32-bit range the count saturates, then is capped.
                      ContextCase{std::size_t{1} << 62, 1500}));

TEST(DecodingParams, FinalCallsUseTheWholeWindowWithFallback) {
    // The arguments are thread count, initial prompt, final flag and sample count.
    const whisper_full_params params = engine_full_params(6, nullptr, true, 160000);
    EXPECT_EQ(params.strategy, WHISPER_SAMPLING_GREEDY);
    EXPECT_EQ(params.greedy.best_of, 1);
    EXPECT_EQ(params.n_threads, 6);
    EXPECT_STREQ(params.language, "en");
    EXPECT_FALSE(params.translate);
    EXPECT_TRUE(params.no_context);
    EXPECT_TRUE(params.no_timestamps);
    EXPECT_TRUE(params.single_segment);
    EXPECT_FALSE(params.print_special);
    EXPECT_FALSE(params.print_progress);
    EXPECT_FALSE(params.print_realtime);
    EXPECT_FALSE(params.print_timestamps);
    EXPECT_TRUE(params.suppress_blank);
    EXPECT_TRUE(params.suppress_nst);
    EXPECT_EQ(params.initial_prompt, nullptr);
    // 0 leaves whisper.cpp on the model's full audio context for final calls.
    EXPECT_EQ(params.audio_ctx, 0);
    EXPECT_FLOAT_EQ(params.temperature_inc, 0.2f);
    // Left at whisper.cpp's greedy defaults.
    EXPECT_FLOAT_EQ(params.temperature, 0.0f);
    EXPECT_FLOAT_EQ(params.entropy_thold, 2.4f);
    EXPECT_FLOAT_EQ(params.logprob_thold, -1.0f);
    EXPECT_FLOAT_EQ(params.no_speech_thold, 0.6f);
    EXPECT_EQ(params.n_max_text_ctx, 16384);
    EXPECT_EQ(params.max_len, 0);
    EXPECT_FALSE(params.token_timestamps);
    EXPECT_FALSE(params.detect_language);
    EXPECT_FALSE(params.vad);
}

// For partial calls audio_ctx is partial_audio_ctx(160000), which is 576, and the temperature
// fallback step drops to 0.
TEST(DecodingParams, PartialCallsShrinkTheContextAndDropTheFallback) {
    const std::string prompt = "interview about C++";
    const whisper_full_params params = engine_full_params(3, prompt.c_str(), false, 160000);
    EXPECT_EQ(params.audio_ctx, 576);
    EXPECT_FLOAT_EQ(params.temperature_inc, 0.0f);
    // The same pointer is compared, so the prompt string must outlive the returned params.
    EXPECT_EQ(params.initial_prompt, prompt.c_str());
    EXPECT_EQ(params.n_threads, 3);
    EXPECT_TRUE(params.single_segment);
}

TEST(ContextParams, LoadOnTheProcessorWithoutTimingExtras) {
    const whisper_context_params params = engine_context_params();
    EXPECT_FALSE(params.use_gpu);
    EXPECT_FALSE(params.flash_attn);
    EXPECT_EQ(params.gpu_device, 0);
    EXPECT_FALSE(params.dtw_token_timestamps);
    EXPECT_EQ(params.dtw_aheads_preset, WHISPER_AHEADS_NONE);
    EXPECT_EQ(params.dtw_n_top, -1);
    EXPECT_EQ(params.dtw_aheads.n_heads, 0u);
    EXPECT_EQ(params.dtw_aheads.heads, nullptr);
    // 134217728 bytes is 128 MiB.
    EXPECT_EQ(params.dtw_mem_size, 134217728u);
}

// The core count is clamped to 1..8, so 0 cores still yields one thread.
TEST(ThreadCount, IsTheCoreCountBetweenOneAndEight) {
    EXPECT_EQ(engine_thread_count(0), 1);
    EXPECT_EQ(engine_thread_count(1), 1);
    EXPECT_EQ(engine_thread_count(6), 6);
    EXPECT_EQ(engine_thread_count(8), 8);
    EXPECT_EQ(engine_thread_count(9), 8);
    EXPECT_EQ(engine_thread_count(128), 8);
}

}  // namespace
}  // namespace ostrel
