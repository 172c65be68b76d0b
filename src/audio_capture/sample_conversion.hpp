#pragma once
// Decoding of captured packet bytes into 32-bit float samples, and the
// down-mix of interleaved channels to mono. Both keep no state.

#include <cstdint>
#include <span>
#include <vector>

namespace ostrel {

// The encoding of one sample in a packet (little-endian throughout).
enum class SampleKind : std::uint8_t {
    Float32 = 0,  // IEEE 754 single precision, taken unchanged
    Int16 = 1,    // signed 16-bit, times 2^-15
    Int24 = 2,    // signed 24-bit in three bytes (low byte first), times 2^-23
    Int32 = 3,    // signed 32-bit, rounded to single precision, then times 2^-31
};

// Each converter cuts bytes into consecutive chunks of its width, one sample
// per chunk; a trailing chunk shorter than the width is ignored.
std::vector<float> convert_f32_samples(std::span<const std::uint8_t> bytes);
std::vector<float> convert_i16_samples(std::span<const std::uint8_t> bytes);
std::vector<float> convert_i24_samples(std::span<const std::uint8_t> bytes);
std::vector<float> convert_i32_samples(std::span<const std::uint8_t> bytes);

// The converter of kind.
std::vector<float> convert_samples(SampleKind kind, std::span<const std::uint8_t> bytes);

// Averages each frame of channel_count interleaved samples (channel_count 2 or
// more): the frame's samples are added in order in single precision and the sum
// divided by the channel count. A trailing incomplete frame is dropped.
std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channel_count);

}  // namespace ostrel
