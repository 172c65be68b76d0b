#pragma once
// Conversion of one mono stream to 16,000 samples per second: a 95-tap
// windowed-sinc low-pass filter (7,000 Hz cut-off, Hamming window) followed by
// linear interpolation. Both keep their state from one packet to the next, so
// the output is continuous across packets. A 16,000 Hz stream passes through
// unchanged.
//
// The arithmetic order below is fixed (results are compared bit for bit): taps
// in double precision, filtering and interpolation in single precision, sums
// from their first term upward.

#include <cstdint>
#include <span>
#include <vector>

namespace ostrel {

inline constexpr std::uint32_t kResamplerOutputRate = 16'000;
inline constexpr double kResamplerCutoffHz = 7'000.0;
inline constexpr int kResamplerTaps = 95;
inline constexpr int kResamplerCentreTap = 47;
inline constexpr int kResamplerHistory = kResamplerTaps - 1;

struct FirResampler {
    // The filter coefficients; empty when passthrough.
    std::vector<float> taps;
    // The last 94 input samples; 94 zeros at first; empty when passthrough.
    std::vector<float> history;
    // Filtered samples the interpolation has not yet passed.
    std::vector<float> filtered;
    // Input samples per output sample (stream rate / 16,000).
    double ratio = 1.0;
    // Read position of the interpolation within filtered; never negative.
    double position = 0.0;
    // The stream rate is exactly 16,000 Hz.
    bool passthrough = true;

    // A resampler for a stream of rate Hz (any rate above 0).
    explicit FirResampler(std::uint32_t rate);

    // The 16 kHz samples for one packet of mono samples at the stream rate.
    std::vector<float> process(std::span<const float> samples);
};

}  // namespace ostrel
