/*
 * Decodes little-endian packet bytes into floats and averages interleaved channels to mono. Each
 * integer converter runs one template that reads Width bytes per sample and hands the raw bits to
 * a per-kind lambda.
 */
#include "audio_capture/sample_conversion.hpp"

#include <bit>

namespace ostrel {

namespace {

// Each scale maps the most negative integer of its width to exactly -1.0, while the largest
// positive stays just below 1.0.
constexpr float kScale15 = 1.0f / 32768.0f;       // 2^-15
constexpr float kScale23 = 1.0f / 8388608.0f;     // 2^-23
constexpr float kScale31 = 1.0f / 2147483648.0f;  // 2^-31

// Assembles width bytes from index at, lowest byte first; bytes 0x34 0x12 at width 2 give 0x1234.
std::uint32_t little_endian(std::span<const std::uint8_t> bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        value |= std::uint32_t{bytes[at + static_cast<std::size_t>(i)]} << (8 * i);
    }
    return value;
}

template <int Width, typename Decode>
std::vector<float> convert(std::span<const std::uint8_t> bytes, Decode decode) {
    // Integer division drops a trailing partial chunk, so 7 bytes at width 2 give 3 samples and no
    // read passes the end.
    const std::size_t count = bytes.size() / Width;
    std::vector<float> samples;
    samples.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples.push_back(decode(little_endian(bytes, i * Width, Width)));
    }
    return samples;
}

}  // namespace

std::vector<float> convert_f32_samples(std::span<const std::uint8_t> bytes) {
    return convert<4>(bytes, [](std::uint32_t bits) { return std::bit_cast<float>(bits); });
}

std::vector<float> convert_i16_samples(std::span<const std::uint8_t> bytes) {
    return convert<2>(bytes, [](std::uint32_t bits) {
        return static_cast<float>(static_cast<std::int16_t>(bits)) * kScale15;
    });
}

std::vector<float> convert_i24_samples(std::span<const std::uint8_t> bytes) {
    return convert<3>(bytes, [](std::uint32_t bits) {
        // Sign-extend bit 23.
        const std::int32_t value = static_cast<std::int32_t>(bits << 8) >> 8;
        // Bits 0x800000, for example, become -8,388,608, giving exactly -1.0.
        return static_cast<float>(value) * kScale23;
    });
}

std::vector<float> convert_i32_samples(std::span<const std::uint8_t> bytes) {
    return convert<4>(bytes, [](std::uint32_t bits) {
        // The cast to float rounds large values: 2,147,483,647 becomes 2^31 and so scales to
        // exactly 1.0.
        return static_cast<float>(static_cast<std::int32_t>(bits)) * kScale31;
    });
}

std::vector<float> convert_samples(SampleKind kind, std::span<const std::uint8_t> bytes) {
    switch (kind) {
        case SampleKind::Int16:
            return convert_i16_samples(bytes);
        case SampleKind::Int24:
            return convert_i24_samples(bytes);
        case SampleKind::Int32:
            return convert_i32_samples(bytes);
        case SampleKind::Float32:
            break;
    }
    // Float32 leaves the switch and reaches this converter, as does any value outside the four
    // enumerators.
    return convert_f32_samples(bytes);
}

std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channel_count) {
    // Zero channels gives an empty result instead of dividing by zero.
    if (channel_count == 0) return {};
    const std::size_t channels = channel_count;
    const std::size_t frames = samples.size() / channels;
    const auto divisor = static_cast<float>(channel_count);
    std::vector<float> mono;
    mono.reserve(frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float* first = samples.data() + frame * channels;
        float sum = first[0];
        for (std::size_t channel = 1; channel < channels; ++channel) sum += first[channel];
        // For example, stereo samples 0.5 and -0.25 sum to 0.25 and give 0.125.
        mono.push_back(sum / divisor);
    }
    return mono;
}

}  // namespace ostrel
