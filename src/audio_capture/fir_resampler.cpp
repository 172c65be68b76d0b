#include "audio_capture/fir_resampler.hpp"

#include <algorithm>
#include <cmath>

// Every product and sum below is rounded on its own: this file must be built
// without floating-point contraction into fused multiply-adds (GCC's default
// in ISO C++ mode, and the x86-64 baseline has no FMA instructions anyway).

namespace ostrel {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

}  // namespace

FirResampler::FirResampler(std::uint32_t rate) {
    if (rate == kResamplerOutputRate) return;

    const double fc = kResamplerCutoffHz / static_cast<double>(rate);
    double taps_double[kResamplerTaps];
    for (int i = 0; i < kResamplerTaps; ++i) {
        const double n = static_cast<double>(i - kResamplerCentreTap);
        const double ideal = n != 0.0 ? std::sin((kTwoPi * fc) * n) / (n * kPi) : 2.0 * fc;
        const double window =
            0.54 - 0.46 * std::cos((static_cast<double>(i) * kTwoPi) / kResamplerHistory);
        taps_double[i] = window * ideal;
    }
    double sum = taps_double[0];
    for (int i = 1; i < kResamplerTaps; ++i) sum += taps_double[i];

    taps.reserve(kResamplerTaps);
    for (double tap : taps_double) taps.push_back(static_cast<float>(tap / sum));
    history.assign(kResamplerHistory, 0.0f);
    ratio = static_cast<double>(rate) / static_cast<double>(kResamplerOutputRate);
    position = 0.0;
    passthrough = false;
}

std::vector<float> FirResampler::process(std::span<const float> samples) {
    if (passthrough) return {samples.begin(), samples.end()};
    if (samples.empty()) return {};

    // Filter: buf = history followed by the new samples; one output per input.
    std::vector<float> buf;
    buf.reserve(history.size() + samples.size());
    buf.insert(buf.end(), history.begin(), history.end());
    buf.insert(buf.end(), samples.begin(), samples.end());
    filtered.reserve(filtered.size() + samples.size());
    for (std::size_t j = 0; j < samples.size(); ++j) {
        const float* window = buf.data() + j;
        float y = window[0] * taps[0];
        for (int k = 1; k < kResamplerTaps; ++k) y += window[k] * taps[k];
        filtered.push_back(y);
    }
    history.assign(buf.end() - kResamplerHistory, buf.end());

    // Interpolate between neighbouring filtered samples.
    std::vector<float> output;
    while (position + 1.0 < static_cast<double>(filtered.size())) {
        const double whole = std::floor(position);
        const auto i = static_cast<std::size_t>(whole);
        const auto f = static_cast<float>(position - whole);
        output.push_back((1.0f - f) * filtered[i] + f * filtered[i + 1]);
        position += ratio;
    }

    // Drop what the interpolation has passed.
    const auto consumed = std::min(static_cast<std::size_t>(std::floor(position)), filtered.size());
    filtered.erase(filtered.begin(), filtered.begin() + static_cast<std::ptrdiff_t>(consumed));
    position -= static_cast<double>(consumed);
    return output;
}

}  // namespace ostrel
