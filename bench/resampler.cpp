// Throughput of the capture resampler (95-tap FIR + linear interpolation to
// 16 kHz) against libsamplerate's fastest sinc converter on the same input,
// both fed 10 ms packets as the capture thread does. Prints input samples per
// second for each and their ratio (above 1: ours is faster).

#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "audio_capture/fir_resampler.hpp"

namespace {

// Thirty seconds per rate, so at 48 kHz each input holds 1,440,000 samples.
constexpr int kSeconds = 30;
constexpr int kRounds = 5;

// Three sines whose amplitudes sum to 0.7, so no sample exceeds ±0.7; the 9.5 kHz tone lies above
// the 8 kHz Nyquist limit of 16 kHz output.
std::vector<float> make_input(std::uint32_t rate) {
    std::vector<float> samples(static_cast<std::size_t>(rate) * kSeconds);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double t = static_cast<double>(n) / rate;
        samples[n] = static_cast<float>(0.4 * std::sin(2 * M_PI * 220 * t) +
                                        0.2 * std::sin(2 * M_PI * 3'100 * t) +
                                        0.1 * std::sin(2 * M_PI * 9'500 * t));
    }
    return samples;
}

template <typename Work>
double best_seconds(Work work) {
    // Any measured time beats this start value, so the first round always sets best.
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        const auto began = std::chrono::steady_clock::now();
        // Only the fastest of kRounds runs is kept, so a round slowed by scheduling or cold caches
        // does not count.
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        best = std::min(best, took.count());
    }
    return best;
}

// Writes to a volatile cannot be dropped, so the resampling whose outputs are otherwise unused is
// not optimised away.
volatile float sink;  // keeps the outputs alive

double run_ours(const std::vector<float>& input, std::uint32_t rate, std::size_t packet) {
    return best_seconds([&] {
        // Built inside the timed lambda, so each round starts from fresh filter state and the
        // construction cost is included.
        ostrel::FirResampler resampler(rate);
        std::size_t produced = 0;
        for (std::size_t at = 0; at < input.size(); at += packet) {
            // At 44,100 Hz the packets hold 441 samples and 30 s splits into exactly 3000 of them,
            // so the min only matters for a shorter last packet.
            const std::size_t take = std::min(packet, input.size() - at);
            const auto out = resampler.process(std::span(input).subspan(at, take));
            produced += out.size();
            if (!out.empty()) sink = out.back();
        }
        sink = static_cast<float>(produced);
    });
}

double run_libsamplerate(const std::vector<float>& input, std::uint32_t rate, std::size_t packet) {
    // At 44,100 Hz the ratio is about 0.363, so a 441-sample packet yields about 160 outputs.
    std::vector<float> output(packet);  // ratio below 1: never more outputs than inputs
    return best_seconds([&] {
        int error = 0;
        SRC_STATE* state = src_new(SRC_SINC_FASTEST, 1, &error);
        if (state == nullptr) {
            std::fprintf(stderr, "libsamplerate: %s\n", src_strerror(error));
            return;
        }
        SRC_DATA data{};
        data.src_ratio = 16'000.0 / rate;
        for (std::size_t at = 0; at < input.size(); at += packet) {
            const std::size_t take = std::min(packet, input.size() - at);
            data.data_in = input.data() + at;
            data.input_frames = static_cast<long>(take);
            data.data_out = output.data();
            data.output_frames = static_cast<long>(output.size());
            // Never set to 1, so the converter is not flushed, as in continuous capture; its held
            // tail goes unread.
            data.end_of_input = 0;
            src_process(state, &data);
            if (data.output_frames_gen > 0) sink = output[0];
        }
        src_delete(state);
    });
}

}  // namespace

int main() {
    std::printf("resampler: %d s of audio in 10 ms packets, best of %d rounds\n", kSeconds,
                kRounds);
    for (std::uint32_t rate : {44'100u, 48'000u}) {
        const auto input = make_input(rate);
        // 10 ms of input: 480 samples at 48 kHz.
        const std::size_t packet = rate / 100;
        const double ours = run_ours(input, rate, packet);
        const double reference = run_libsamplerate(input, rate, packet);
        const double samples = static_cast<double>(input.size());
        // The ratio divides times, not rates: 0.2 s for libsamplerate against 0.1 s for ours
        // prints 2.00.
        std::printf(
            "%u Hz: FirResampler %.1f Msamples/s, libsamplerate SRC_SINC_FASTEST %.1f "
            "Msamples/s, ratio %.2f\n",
            rate, samples / ours / 1e6, samples / reference / 1e6, reference / ours);
    }
    return 0;
}
