#pragma once
// Energy-based speech detection: cuts a stream of 16 kHz mono samples into
// utterances (speech with a little audio before and after it).

#include <cstddef>
#include <deque>
#include <span>
#include <vector>

namespace ostrel {

// One frame kept while idle, so an utterance can start a little before its
// first loud frame.
struct PreRollFrame {
    std::vector<float> samples;  // exactly kFrameSamples
    float rms = 0.0f;
};

struct SpeechSegmenter {
    static constexpr std::size_t kFrameSamples = 320;     // 20 ms
    static constexpr std::size_t kNoiseRingFrames = 150;  // 3 s
    static constexpr float kInitialNoiseLevel = 0.001f;
    static constexpr float kThresholdFactor = 3.0f;
    static constexpr float kMinimumThreshold = 0.004f;
    static constexpr std::size_t kPreRollFrames = 15;  // 300 ms
    static constexpr std::size_t kOnsetFrames = 3;
    static constexpr std::size_t kEndSilenceFrames = 32;       // ends at the 33rd quiet frame
    static constexpr std::size_t kKeptSilenceSamples = 3'200;  // 10 frames, 200 ms
    static constexpr std::size_t kMinimumLoudFrames = 15;
    static constexpr std::size_t kSplitFrames = 600;  // 12 s
    static constexpr std::size_t kSplitSearchFrames = 150;

    std::vector<float> pending;         // fewer than one frame between pushes
    std::deque<PreRollFrame> pre_roll;  // while idle, at most kPreRollFrames
    std::vector<float> utterance;
    std::vector<float> utterance_rms;  // one level per frame of utterance
    std::deque<float> noise_ring;      // levels of the last kNoiseRingFrames frames
    std::size_t loud_frames = 0;
    std::size_t onset_run = 0;
    std::size_t silence_run = 0;
    bool in_speech = false;

    SpeechSegmenter();

    // Feeds samples (any count) and answers the utterances that finished
    // during this push, in order.
    std::vector<std::vector<float>> push(std::span<const float> samples);

    // The level above which a frame is loud, from the current noise ring.
    float threshold() const;

private:
    void process_frame(std::span<const float> frame, std::vector<std::vector<float>>& finished);
    void split(std::vector<std::vector<float>>& finished);
    void reset_after_end();
};

// The root-mean-square level of one frame, summed in f32 in sample order.
float frame_rms(std::span<const float> frame);

// IEEE 754 total order of f32 values: true when a orders before b.
bool total_order_less(float a, float b);

}  // namespace ostrel
