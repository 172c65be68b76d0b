#include "audio_pipeline/speech_segmenter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using ostrel::SpeechSegmenter;

namespace {

constexpr std::size_t kFrame = SpeechSegmenter::kFrameSamples;

// A stream described frame by frame: 'L' a loud frame, 'Q' a quiet one. Every
// frame's samples carry its index, so a test can tell which frames an
// utterance holds: loud frames are 0.1 + 0.0001 * index, quiet frames
// 0.000001 * index (far below the lowest threshold).
struct Stream {
    std::vector<float> samples;
    std::size_t frames = 0;

    static float level(char kind, std::size_t index) {
        return kind == 'L' ? 0.1f + 0.0001f * static_cast<float>(index)
                           : 0.000001f * static_cast<float>(index);
    }
    Stream& add(const std::string& pattern) {
        for (char kind : pattern) {
            samples.insert(samples.end(), kFrame, level(kind, frames));
            ++frames;
        }
        return *this;
    }
    Stream& add(char kind, std::size_t count) { return add(std::string(count, kind)); }
    // The samples of frames [first, last).
    std::vector<float> frames_between(std::size_t first, std::size_t last) const {
        return {samples.begin() + static_cast<std::ptrdiff_t>(first * kFrame),
                samples.begin() + static_cast<std::ptrdiff_t>(last * kFrame)};
    }
};

// Frames of one constant level each.
std::vector<float> constant_frames(const std::vector<float>& levels) {
    std::vector<float> samples;
    for (float level : levels) samples.insert(samples.end(), kFrame, level);
    return samples;
}

}  // namespace

TEST(SpeechSegmenter, StartsIdleWithAQuietNoiseRing) {
    SpeechSegmenter segmenter;
    EXPECT_FALSE(segmenter.in_speech);
    ASSERT_EQ(segmenter.noise_ring.size(), 150u);
    for (float level : segmenter.noise_ring) EXPECT_EQ(level, 0.001f);
    EXPECT_EQ(segmenter.threshold(), 0.004f);
}

TEST(SpeechSegmenter, ThresholdIsThreeTimesTheQuietestRingLevelButAtLeastTheMinimum) {
    struct Case {
        float fill;
        float quietest;
        float expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.001f, 0.001f, 0.004f},                // 0.003 is below the minimum
        {0.01f, 0.002f, 3.0f * 0.002f},          // 0.006
        {0.01f, 0.01f, 3.0f * 0.01f},            // steady sound becomes the floor
        {0.5f, 0.0f, 0.004f},                    // one silent frame anywhere in the ring
        {nan, 0.02f, 3.0f * 0.02f},              // levels that are not a number are skipped
        {0.004f / 3.0f, 0.004f / 3.0f, 0.004f},  // 3 x floor not above 0.004
    };
    for (const auto& c : cases) {
        SpeechSegmenter segmenter;
        segmenter.noise_ring.assign(150, c.fill);
        segmenter.noise_ring[77] = c.quietest;
        EXPECT_EQ(segmenter.threshold(), c.expected) << c.fill << " / " << c.quietest;
    }
}

TEST(SpeechSegmenter, FrameLevelIsTheRootMeanSquare) {
    std::vector<float> frame(kFrame, 0.0f);
    EXPECT_EQ(ostrel::frame_rms(frame), 0.0f);
    for (std::size_t i = 0; i < kFrame; ++i) frame[i] = (i % 2 == 0) ? 0.5f : -0.5f;
    EXPECT_EQ(ostrel::frame_rms(frame), 0.5f);
    frame.assign(kFrame, 0.0f);
    frame[0] = 1.0f;  // sqrt(1 / 320)
    EXPECT_EQ(ostrel::frame_rms(frame), std::sqrt(1.0f / 320.0f));
    frame[1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(ostrel::frame_rms(frame)));
}

TEST(SpeechSegmenter, PartialFramesWaitForTheNextPush) {
    SpeechSegmenter segmenter;
    std::vector<float> loud(3 * kFrame - 1, 0.1f);
    EXPECT_TRUE(segmenter.push(loud).empty());
    EXPECT_EQ(segmenter.pending.size(), kFrame - 1);
    EXPECT_FALSE(segmenter.in_speech);  // only two whole frames so far
    EXPECT_EQ(segmenter.onset_run, 2u);
    std::vector<float> one(1, 0.1f);
    segmenter.push(one);
    EXPECT_TRUE(segmenter.pending.empty());
    EXPECT_TRUE(segmenter.in_speech);
    EXPECT_EQ(segmenter.utterance.size(), 3 * kFrame);
}

TEST(SpeechSegmenter, OnsetNeedsThreeLoudFramesInARowAndKeepsAtMostFifteenFramesOfPreRoll) {
    struct Case {
        std::string pattern;
        bool in_speech;
        std::size_t first_frame;  // of the utterance, when in speech
    };
    const Case cases[] = {
        {"LL", false, 0},
        {"LLQLL", false, 0},
        {"LQLQLQLQ", false, 0},
        {"LLL", true, 0},
        {"QLLL", true, 0},
        {"LLQLLL", true, 0},
        {"QQQQQQQQQQQQLLL", true, 0},          // 15 frames: all of them
        {"QQQQQQQQQQQQQQQQQQQQLLL", true, 8},  // 23 frames: the last 15
    };
    for (const auto& c : cases) {
        Stream stream;
        stream.add(c.pattern);
        SpeechSegmenter segmenter;
        EXPECT_TRUE(segmenter.push(stream.samples).empty()) << c.pattern;
        EXPECT_EQ(segmenter.in_speech, c.in_speech) << c.pattern;
        if (!c.in_speech) {
            EXPECT_TRUE(segmenter.utterance.empty()) << c.pattern;
            EXPECT_EQ(segmenter.pre_roll.size(), std::min<std::size_t>(stream.frames, 15))
                << c.pattern;
            continue;
        }
        EXPECT_EQ(segmenter.utterance, stream.frames_between(c.first_frame, stream.frames))
            << c.pattern;
        EXPECT_EQ(segmenter.utterance_rms.size(), stream.frames - c.first_frame) << c.pattern;
        EXPECT_EQ(segmenter.loud_frames, 3u) << c.pattern;
        EXPECT_TRUE(segmenter.pre_roll.empty()) << c.pattern;
    }
}

TEST(SpeechSegmenter, AFrameExactlyAtTheThresholdIsQuiet) {
    // A frame of one non-zero sample x has the level sqrt(x * x / 320). Find an
    // x whose frame level is exactly the threshold of a new segmenter (0.004),
    // and the next x whose level is above it.
    const float threshold = SpeechSegmenter().threshold();
    auto frame_of = [](float x) {
        std::vector<float> frame(kFrame, 0.0f);
        frame[0] = x;
        return frame;
    };
    float at = std::sqrt(320.0f) * threshold;
    for (int step = 0; step < 100'000 && ostrel::frame_rms(frame_of(at)) < threshold; ++step) {
        at = std::nextafter(at, 1.0f);
    }
    while (ostrel::frame_rms(frame_of(at)) > threshold) at = std::nextafter(at, 0.0f);
    ASSERT_EQ(ostrel::frame_rms(frame_of(at)), threshold);
    float above = at;
    while (ostrel::frame_rms(frame_of(above)) <= threshold) above = std::nextafter(above, 1.0f);

    auto three_frames = [&](float x) {
        std::vector<float> samples;
        for (int i = 0; i < 3; ++i) {
            auto frame = frame_of(x);
            samples.insert(samples.end(), frame.begin(), frame.end());
        }
        return samples;
    };
    SpeechSegmenter equal;
    equal.push(three_frames(at));
    EXPECT_FALSE(equal.in_speech);
    EXPECT_EQ(equal.onset_run, 0u);

    SpeechSegmenter louder;
    louder.push(three_frames(above));
    EXPECT_TRUE(louder.in_speech);
}

TEST(SpeechSegmenter, AFrameThatIsNotANumberIsQuiet) {
    SpeechSegmenter segmenter;
    std::vector<float> samples = constant_frames({0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
    samples[2 * kFrame + 5] = std::numeric_limits<float>::quiet_NaN();
    segmenter.push(samples);
    EXPECT_FALSE(segmenter.in_speech);
    EXPECT_EQ(segmenter.onset_run, 2u);
}

TEST(SpeechSegmenter, AnUtteranceNeedsFifteenLoudFrames) {
    struct Case {
        std::string pattern;
        bool returned;
    };
    const Case cases[] = {
        {std::string(14, 'L') + std::string(33, 'Q'), false},
        {std::string(15, 'L') + std::string(33, 'Q'), true},
        {"QQQQ" + std::string(14, 'L') + std::string(33, 'Q'), false},
        // Loud frames count across short pauses.
        {"LLLLLLL" + std::string(32, 'Q') + "LLLLLLL" + std::string(33, 'Q'), false},
        {"LLLLLLL" + std::string(32, 'Q') + "LLLLLLLL" + std::string(33, 'Q'), true},
    };
    for (const auto& c : cases) {
        Stream stream;
        stream.add(c.pattern);
        SpeechSegmenter segmenter;
        const auto finished = segmenter.push(stream.samples);
        EXPECT_EQ(finished.size(), c.returned ? 1u : 0u) << c.pattern;
        EXPECT_FALSE(segmenter.in_speech) << c.pattern;
        EXPECT_TRUE(segmenter.utterance.empty()) << c.pattern;
        EXPECT_EQ(segmenter.loud_frames, 0u) << c.pattern;
    }
}

TEST(SpeechSegmenter, AnEndedUtteranceKeepsTenFramesOfItsFinalSilence) {
    struct Case {
        std::string pattern;
        std::size_t first_frame;        // first frame of the utterance in the stream
        std::size_t first_final_quiet;  // stream index of the first frame of the final silence
    };
    const std::string tail(33, 'Q');
    const Case cases[] = {
        {std::string(20, 'L') + tail, 0, 20},
        {std::string(12, 'Q') + std::string(20, 'L') + tail, 0, 32},
        {std::string(30, 'Q') + std::string(20, 'L') + tail, 18, 50},
        // A pause of 32 quiet frames does not end the utterance.
        {std::string(10, 'L') + std::string(32, 'Q') + std::string(10, 'L') + tail, 0, 52},
    };
    for (const auto& c : cases) {
        Stream stream;
        stream.add(c.pattern);
        SpeechSegmenter segmenter;
        const auto finished = segmenter.push(stream.samples);
        ASSERT_EQ(finished.size(), 1u) << c.pattern;
        EXPECT_EQ(finished[0].size(), (c.first_final_quiet - c.first_frame + 10) * kFrame)
            << c.pattern;
        EXPECT_EQ(finished[0], stream.frames_between(c.first_frame, c.first_final_quiet + 10))
            << c.pattern;
        EXPECT_FALSE(segmenter.in_speech);
    }
}

TEST(SpeechSegmenter, TheThirtyThirdQuietFrameEndsTheUtterance) {
    Stream stream;
    stream.add('L', 20).add('Q', 33);
    SpeechSegmenter segmenter;
    const std::size_t before_last = stream.samples.size() - kFrame;
    EXPECT_TRUE(segmenter.push(std::span<const float>(stream.samples).first(before_last)).empty());
    EXPECT_TRUE(segmenter.in_speech);
    EXPECT_EQ(segmenter.silence_run, 32u);
    EXPECT_EQ(segmenter.push(std::span<const float>(stream.samples).subspan(before_last)).size(),
              1u);
    EXPECT_FALSE(segmenter.in_speech);
}

TEST(SpeechSegmenter, OnePushReturnsSeveralUtterancesInOrder) {
    Stream stream;
    stream.add('L', 20).add('Q', 40).add('L', 30).add('Q', 33);
    SpeechSegmenter segmenter;
    const auto finished = segmenter.push(stream.samples);
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0], stream.frames_between(0, 30));
    // The pre-roll of the second holds only frames after the first ended (at 52).
    EXPECT_EQ(finished[1], stream.frames_between(53, 100));
}

namespace {

// Loud speech of level 0.1 with a dip at every hundredth frame (so the steady
// level never becomes the noise floor) and the given levels at chosen frames.
std::vector<float> speech_levels(std::size_t frames, float dip,
                                 const std::vector<std::pair<std::size_t, float>>& changes) {
    std::vector<float> levels(frames, 0.1f);
    for (std::size_t i = 100; i < frames; i += 100) levels[i] = dip;
    for (auto [index, level] : changes) levels[index] = level;
    return levels;
}

}  // namespace

TEST(SpeechSegmenter, SpeechIsSplitAtSixHundredFramesAtTheQuietestOfTheLastHundredFifty) {
    struct Case {
        float dip;
        std::vector<std::pair<std::size_t, float>> changes;
        std::size_t split;
    };
    const Case cases[] = {
        // Dips at 100, 200, ... : the one at 500 is the only one in 450-599.
        {0.0f, {}, 500},
        // Equal quietest levels: the earlier frame wins.
        {0.0f, {{560, 0.0f}}, 500},
        // A frame quieter than the dip.
        {0.02f, {{470, 0.01f}}, 470},
        // The window starts at frame 450 and ends at 599.
        {0.02f, {{449, 0.0f}, {450, 0.015f}}, 450},
        {0.02f, {{599, 0.01f}}, 599},
    };
    for (const auto& c : cases) {
        const auto levels = speech_levels(600, c.dip, c.changes);
        const auto samples = constant_frames(levels);
        SpeechSegmenter segmenter;
        const auto first = segmenter.push(std::span<const float>(samples).first(599 * kFrame));
        EXPECT_TRUE(first.empty()) << c.split;
        const auto finished = segmenter.push(std::span<const float>(samples).subspan(599 * kFrame));
        ASSERT_EQ(finished.size(), 1u) << c.split;
        EXPECT_EQ(finished[0].size(), c.split * kFrame) << c.split;
        EXPECT_EQ(finished[0],
                  std::vector<float>(samples.begin(), samples.begin() + c.split * kFrame));
        EXPECT_TRUE(segmenter.in_speech);
        EXPECT_EQ(segmenter.utterance.size(), (600 - c.split) * kFrame);
        EXPECT_EQ(segmenter.utterance_rms.size(), 600 - c.split);
        // The remainder's loud frames are counted again against the current threshold.
        const float limit = segmenter.threshold();
        std::size_t loud = 0;
        for (std::size_t i = c.split; i < 600; ++i) loud += levels[i] > limit;
        EXPECT_EQ(segmenter.loud_frames, loud) << c.split;
    }
}

TEST(SpeechSegmenter, TheSplitRemainderGoesOnAsTheUtteranceInProgress) {
    const auto levels = speech_levels(600, 0.0f, {});
    auto samples = constant_frames(levels);
    const auto tail = constant_frames(std::vector<float>(33, 0.0f));
    samples.insert(samples.end(), tail.begin(), tail.end());
    SpeechSegmenter segmenter;
    const auto finished = segmenter.push(samples);
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(finished[0].size(), 500 * kFrame);
    // Frames 500-599 and 10 frames of the final silence.
    EXPECT_EQ(finished[1].size(), 110 * kFrame);
    EXPECT_FALSE(segmenter.in_speech);
}

TEST(SpeechSegmenter, ASilenceRunFromBeforeTheSplitCanPutTheCutPointOutsideTheRemainder) {
    // Speech until the silence starts, quiet frames of 0.002 from then on, and
    // one frame of 0.0 at 590: the quietest of frames 450-599, so the split
    // keeps frames 590-599 while the silence run goes on. Dips of 0.001 keep
    // the threshold at 0.004.
    struct Case {
        std::size_t silence_start;
        std::size_t ending_frame;  // the 33rd quiet frame in a row
    };
    const Case cases[] = {
        {580, 612},  // cut point (22 - 32) * 320 + 3200 = 0: the utterance is emptied
        {570, 602},  // cut point -3200: the utterance is left whole
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::size_t, float>> changes;
        for (std::size_t i = c.silence_start; i < 640; ++i) changes.push_back({i, 0.002f});
        changes.push_back({590, 0.0f});
        const auto levels = speech_levels(640, 0.001f, changes);
        const auto samples = constant_frames(levels);

        SpeechSegmenter segmenter;
        std::vector<std::vector<float>> finished;
        for (std::size_t frame = 0; frame < 640; ++frame) {
            auto got =
                segmenter.push(std::span<const float>(samples).subspan(frame * kFrame, kFrame));
            if (frame == 599) {
                ASSERT_EQ(got.size(), 1u) << c.silence_start;
                EXPECT_EQ(got[0].size(), 590 * kFrame);
                EXPECT_EQ(segmenter.silence_run, 599 - c.silence_start + 1);
                EXPECT_EQ(segmenter.loud_frames, 0u);
                continue;
            }
            EXPECT_EQ(segmenter.in_speech, frame >= 2 && frame < c.ending_frame)
                << c.silence_start << " frame " << frame;
            // The remainder is all silence: with no loud frame it is not returned.
            EXPECT_TRUE(got.empty()) << c.silence_start << " frame " << frame;
        }
        EXPECT_FALSE(segmenter.in_speech);
    }
}

TEST(SpeechSegmenter, QuietestFrameUsesTheTotalOrderOfFloats) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float a;
        float b;
        bool less;
    };
    const Case cases[] = {
        {-0.0f, 0.0f, true},     {0.0f, -0.0f, false},  {0.0f, 0.0f, false}, {0.001f, 0.002f, true},
        {0.002f, 0.001f, false}, {-1.0f, -2.0f, false}, {inf, nan, true},    {nan, inf, false},
        {-nan, -inf, true},      {1e-45f, 0.0f, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ostrel::total_order_less(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}
