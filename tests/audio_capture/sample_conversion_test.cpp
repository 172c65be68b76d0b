/*
 * Tests convert_samples, which decodes little-endian PCM bytes of a SampleKind into floats, one
 * per complete chunk, and downmix_to_mono, which averages interleaved channels per frame. Both are
 * compared bit for bit against expected floats, so rounding order and signed zeros must match
 * exactly.
 */
#include "audio_capture/sample_conversion.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// The name becomes the test's suffix through the lambda at the end of the instantiation.
struct ConversionCase {
    std::string name;
    SampleKind kind;
    std::vector<std::uint8_t> bytes;
    std::vector<float> expected;
};

class ConvertSamples : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConvertSamples, DecodesEachChunk) {
    const ConversionCase& c = GetParam();
    const std::vector<float> samples = convert_samples(c.kind, c.bytes);
    ASSERT_EQ(samples.size(), c.expected.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Bit for bit, so -0.0 and 0.0 differ.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(samples[i]),
                  std::bit_cast<std::uint32_t>(c.expected[i]))
            << "sample " << i << ": " << samples[i] << " != " << c.expected[i];
    }
}

// The expected values fix the scale: the most negative integer maps to exactly -1.0, and the
// largest positive falls just below 1.0 for 16 and 24 bits. Trailing partial chunks are ignored,
// so 7 bytes of Int16 give three samples, 8 of Int24 give two, 7 of Int32 give one and 13 of
// Float32 give three.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ConvertSamples,
    testing::Values(ConversionCase{"Int16Extremes",
                                   SampleKind::Int16,
                                   {0x00, 0x80, 0xFF, 0x7F},
                                   {-1.0f, 0.999969482421875f}},
                    ConversionCase{"Int16Small",
                                   SampleKind::Int16,
                                   {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00},
                                   {0x1p-15f, -0x1p-15f, 0.0f}},
                    ConversionCase{"Int16SevenBytesGiveThree",
                                   SampleKind::Int16,
                                   {0x00, 0x40, 0x00, 0xC0, 0x00, 0x20, 0x7F},
                                   {0.5f, -0.5f, 0.25f}},
                    ConversionCase{"Int24Extremes",
                                   SampleKind::Int24,
                                   {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F},
                                   {-1.0f, 0.99999988079071044921875f}},
                    ConversionCase{"Int24SignExtension",
                                   SampleKind::Int24,
                                   {0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x40},
                                   {-0x1p-23f, 0x1p-23f, 0.5f}},
                    ConversionCase{"Int24EightBytesGiveTwo",
                                   SampleKind::Int24,
                                   {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0, 0x12, 0x34},
                                   {0.5f, -0.5f}},
                    ConversionCase{"Int32Extremes",
                                   SampleKind::Int32,
                                   {0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F},
                                   // 0x7FFFFFFF becomes 2^31 in single precision before scaling.
                                   {-1.0f, 1.0f}},
                    ConversionCase{"Int32RoundsBeforeScaling",
                                   SampleKind::Int32,
                                   // 0x40000001 rounds to 2^30; 1 stays exact.
                                   {0x01, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00},
                                   {0.5f, 0x1p-31f}},
                    ConversionCase{"Int32TrailingChunkIgnored",
                                   SampleKind::Int32,
                                   {0x00, 0x00, 0x00, 0xC0, 0xFF, 0xFF, 0xFF},
                                   {-0.5f}},
                    ConversionCase{"Float32Unchanged",
                                   SampleKind::Float32,
                                   {0x00, 0x00, 0x80, 0x3E, 0x00, 0x00, 0xC0, 0xBF, 0x00, 0x00,
                                    0x00, 0x80, 0x01},
                                   {0.25f, -1.5f, -0.0f}},
                    ConversionCase{"EmptyPacket", SampleKind::Int16, {}, {}}),
    [](const testing::TestParamInfo<ConversionCase>& case_info) { return case_info.param.name; });

// Calls convert_f32_samples directly. A NaN compares unequal to everything, so only the integer
// pattern can show that the payload bit survived conversion.
TEST(ConvertSamples, Float32KeepsNanPayloadBits) {
    const std::vector<std::uint8_t> bytes = {0x01, 0x00, 0xC0, 0x7F};
    const std::vector<float> samples = convert_f32_samples(bytes);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(samples[0]), 0x7FC00001u);
}

// Interleaved input, its channel count, and one expected value per complete frame.
struct DownmixCase {
    std::string name;
    std::vector<float> samples;
    std::uint16_t channels;
    std::vector<float> expected;
};

class DownmixToMono : public testing::TestWithParam<DownmixCase> {};

// Each frame's channels are summed in channel order and divided by the channel count; samples
// after the last full frame are dropped.
TEST_P(DownmixToMono, AveragesEachFrame) {
    const DownmixCase& c = GetParam();
    const std::vector<float> mono = downmix_to_mono(c.samples, c.channels);
    ASSERT_EQ(mono.size(), c.expected.size());
    for (std::size_t i = 0; i < mono.size(); ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(mono[i]),
                  std::bit_cast<std::uint32_t>(c.expected[i]))
            << "frame " << i << ": " << mono[i] << " != " << c.expected[i];
    }
}

// With two channels, {1, 3, 2, 4, 5} gives (1 + 3) / 2 = 2 and (2 + 4) / 2 = 3, and the lone 5 is
// discarded. A single sample with two channels makes no frame, so the result is empty.
INSTANTIATE_TEST_SUITE_P(
    Frames, DownmixToMono,
    testing::Values(DownmixCase{"StereoDropsIncompleteFrame", {1, 3, 2, 4, 5}, 2, {2.0f, 3.0f}},
                    DownmixCase{"ThreeChannels", {1, 2, 3, 4, 5, 6, 7}, 3, {2.0f, 5.0f}},
                    // Added in channel order: (1e8 + 1) rounds back to 1e8, so the
                    // frame averages to 0, not to 1/3.
                    DownmixCase{"AddsInChannelOrder", {1e8f, 1.0f, -1e8f}, 3, {0.0f}},
                    DownmixCase{"Empty", {}, 2, {}},
                    DownmixCase{"LessThanOneFrame", {0.5f}, 2, {}}),
    [](const testing::TestParamInfo<DownmixCase>& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace ostrel
