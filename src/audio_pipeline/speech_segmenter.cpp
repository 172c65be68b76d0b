/*
 * Cuts pushed samples into 320-sample frames and calls a frame loud when its RMS level exceeds
 * three times the quietest level of the last 150 frames. While idle it keeps a short pre-roll and
 * opens an utterance after three loud frames in a row. In speech it appends frames until the 33rd
 * quiet frame in a row ends the utterance, or cuts at a quiet frame once the utterance reaches 600
 * frames. The finished utterances of one push are returned in order.
 */
#include "audio_pipeline/speech_segmenter.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ostrel {

float frame_rms(std::span<const float> frame) {
    float sum = 0.0f;
    for (float sample : frame) sum += sample * sample;
    return std::sqrt(sum / static_cast<float>(frame.size()));
}

bool total_order_less(float a, float b) {
    // Negative values have their magnitude bits flipped, so the integers sort
    // as -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
    auto key = [](float value) {
        auto bits = std::bit_cast<std::int32_t>(value);
        // The arithmetic shift gives 0 or all ones; shifted again as unsigned it gives 0 or
        // 0x7FFFFFFF. For example, -0.0f (0x80000000) becomes -1, while +0.0f stays 0.
        return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
    };
    return key(a) < key(b);
}

SpeechSegmenter::SpeechSegmenter() : noise_ring(kNoiseRingFrames, kInitialNoiseLevel) {}

float SpeechSegmenter::threshold() const {
    // NaN levels are skipped, so if every level is NaN the floor stays infinite and no frame is
    // loud. The initial ring gives 3 × 0.001 = 0.003, which is raised to 0.004.
    float floor = std::numeric_limits<float>::infinity();
    for (float level : noise_ring) {
        if (!std::isnan(level) && level < floor) floor = level;
    }
    const float scaled = kThresholdFactor * floor;
    return scaled > kMinimumThreshold ? scaled : kMinimumThreshold;
}

std::vector<std::vector<float>> SpeechSegmenter::push(std::span<const float> samples) {
    std::vector<std::vector<float>> finished;
    pending.insert(pending.end(), samples.begin(), samples.end());
    // Only whole frames are processed; the rest waits for the next push. For example, 1000 pending
    // samples run 3 frames and keep 40.
    const std::size_t whole = pending.size() - pending.size() % kFrameSamples;
    for (std::size_t at = 0; at < whole; at += kFrameSamples) {
        process_frame(std::span<const float>(pending).subspan(at, kFrameSamples), finished);
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
    return finished;
}

void SpeechSegmenter::process_frame(std::span<const float> frame,
                                    std::vector<std::vector<float>>& finished) {
    const float rms = frame_rms(frame);
    noise_ring.pop_front();
    noise_ring.push_back(rms);
    // A NaN level compares false, so it counts as quiet.
    const bool loud = rms > threshold();

    if (!in_speech) {
        pre_roll.push_back(PreRollFrame{std::vector<float>(frame.begin(), frame.end()), rms});
        if (pre_roll.size() > kPreRollFrames) pre_roll.pop_front();
        // Any quiet frame resets the onset run. The pre-roll already holds the loud frames, so the
        // utterance starts with up to 300 ms of audio that includes them.
        onset_run = loud ? onset_run + 1 : 0;
        if (onset_run >= kOnsetFrames) {
            in_speech = true;
            utterance.clear();
            utterance_rms.clear();
            for (auto& kept : pre_roll) {
                utterance.insert(utterance.end(), kept.samples.begin(), kept.samples.end());
                utterance_rms.push_back(kept.rms);
            }
            pre_roll.clear();
            loud_frames = onset_run;
            silence_run = 0;
        }
        return;
    }

    utterance.insert(utterance.end(), frame.begin(), frame.end());
    utterance_rms.push_back(rms);
    const auto index = static_cast<std::int64_t>(utterance_rms.size()) - 1;
    if (loud) {
        ++loud_frames;
        silence_run = 0;
    } else {
        ++silence_run;
        if (silence_run > kEndSilenceFrames) {
            // The silence run began at index - 32; keep 10 frames of it. After a
            // split the run may have begun before the kept remainder, and then
            // the cut point lies outside the utterance and is ignored.
            const std::int64_t cut = (index - static_cast<std::int64_t>(kEndSilenceFrames)) *
                                         static_cast<std::int64_t>(kFrameSamples) +
                                     static_cast<std::int64_t>(kKeptSilenceSamples);
            // For example, an end at index 50 means the quiet run covers frames 18 to 50, and cut
            // = 18 × 320 + 3200 = 8960 samples, which is 28 of the 51 frames.
            if (cut >= 0 && static_cast<std::uint64_t>(cut) <= utterance.size()) {
                utterance.resize(static_cast<std::size_t>(cut));
            }
            // Utterances with fewer than 15 loud frames are dropped; either way the segmenter
            // returns to idle.
            if (loud_frames >= kMinimumLoudFrames) finished.push_back(std::move(utterance));
            reset_after_end();
            return;
        }
    }
    if (utterance_rms.size() == kSplitFrames) split(finished);
}

void SpeechSegmenter::split(std::vector<std::vector<float>>& finished) {
    const std::size_t frames = utterance_rms.size();
    // The search covers the last 150 frames and keeps the earliest of equal levels. For example,
    // if frame 520 is quietest, frames 0 to 519 are emitted and 80 frames remain, with frame 520
    // first.
    std::size_t quietest = frames - kSplitSearchFrames;
    for (std::size_t i = quietest + 1; i < frames; ++i) {
        if (total_order_less(utterance_rms[i], utterance_rms[quietest])) quietest = i;
    }
    const auto cut = static_cast<std::ptrdiff_t>(quietest * kFrameSamples);
    finished.emplace_back(utterance.begin(), utterance.begin() + cut);
    utterance.erase(utterance.begin(), utterance.begin() + cut);
    utterance_rms.erase(utterance_rms.begin(),
                        utterance_rms.begin() + static_cast<std::ptrdiff_t>(quietest));
    // The loud count is recounted for the kept part alone, against the current threshold, so the
    // 15-frame minimum applies to that part when it ends.
    const float limit = threshold();
    loud_frames = 0;
    for (float level : utterance_rms) loud_frames += level > limit;
}

void SpeechSegmenter::reset_after_end() {
    // Assigning a new vector returns the moved-from utterance to a known empty state.
    utterance = {};
    utterance_rms.clear();
    loud_frames = 0;
    onset_run = 0;
    silence_run = 0;
    in_speech = false;
    pre_roll.clear();
}

}  // namespace ostrel
