#pragma once
// Drives the processing loop pass by pass on the test's own thread: a clock
// that only moves when told (each pause moves it by the pause and then runs the
// script of the next pass), capture buffers the script fills, and a recogniser
// that answers scripted texts after scripted recognition times.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio_capture/capture_buffer.hpp"
#include "audio_pipeline/pipeline_clock.hpp"
#include "audio_pipeline/processing_loop.hpp"
#include "audio_pipeline/speech_recognizer.hpp"
#include "audio_pipeline/stats_log.hpp"
#include "support/recording_app_handle.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel::testing {

using namespace std::chrono_literals;

class FakeClock : public PipelineClock {
public:
    time_point now() override { return now_; }
    void sleep_for(std::chrono::nanoseconds duration) override {
        now_ += duration;
        ++passes_;
        if (before_pass) before_pass(passes_);
    }
    void advance(std::chrono::nanoseconds duration) { now_ += duration; }
    void set(time_point at) { now_ = at; }
    int passes() const { return passes_; }

    // Runs after the pause of pass n (1, 2, ...), before the pass drains.
    std::function<void(int)> before_pass;

private:
    time_point now_{std::chrono::hours(1000)};
    int passes_ = 0;
};

struct Reply {
    Result<std::string> text = std::string();
    std::chrono::nanoseconds took{0};
};

struct Recognition {
    std::size_t samples = 0;
    std::string prompt;
    bool final = true;
    PipelineClock::time_point started;
};

class ScriptedRecognizer : public SpeechRecognizer {
public:
    explicit ScriptedRecognizer(FakeClock& clock) : clock_(clock) {}

    // Answers of the final (system and microphone) and partial calls, in call
    // order; an empty text once a queue runs out.
    std::deque<Reply> finals;
    std::deque<Reply> partials;
    // Runs inside each call, before it returns.
    std::function<void(const Recognition&)> during;
    std::vector<Recognition> calls;

    Result<std::string> transcribe(std::span<const float> samples, std::string_view prompt,
                                   bool final) override {
        calls.push_back(Recognition{samples.size(), std::string(prompt), final, clock_.now()});
        auto& queue = final ? finals : partials;
        Reply reply;
        if (!queue.empty()) {
            reply = queue.front();
            queue.pop_front();
        }
        clock_.advance(reply.took);
        if (during) during(calls.back());
        return reply.text;
    }
    int n_threads() const override { return 4; }

    std::vector<Recognition> of_kind(bool final) const {
        std::vector<Recognition> found;
        for (const auto& call : calls) {
            if (call.final == final) found.push_back(call);
        }
        return found;
    }

private:
    FakeClock& clock_;
};

// Samples of frames (320 samples each).
std::vector<float> loud(std::size_t frames, float level = 0.1f);
std::vector<float> quiet(std::size_t frames);
// Speech that stays speech for as long as it goes on: four loud frames and one
// silent frame, repeated (the silent frames keep the noise floor low).
std::vector<float> speech(std::size_t frames);
// One utterance that ends within the push: loud frames, then 33 quiet ones.
std::vector<float> utterance(std::size_t loud_frames = 20);
std::vector<float> concat(std::vector<std::vector<float>> parts);

// Marks the mutex poisoned, as a holder that failed would.
template <typename T>
void poison(PoisonableMutex<T>& mutex) {
    try {
        auto guard = mutex.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

// One run of the loop: its inputs, the script of its passes and what it did.
class LoopRun {
public:
    // Script for pass n (1, 2, ...).
    void at(int pass, std::function<void()> step);
    // Samples (and optionally dropped count or an error) put in a buffer before pass n.
    void feed(int pass, std::vector<float> samples, std::uint64_t dropped = 0);
    void feed_mic(int pass, std::vector<float> samples, std::uint64_t dropped = 0);
    void enable_mic() { mic = make_capture_buffer(); }

    // Runs the loop for the given number of passes (running is cleared before
    // the next one) or until it ends by itself.
    void run(int passes);

    // The "[STT] " lines of the application log, without the prefix.
    std::vector<std::string> stt_log() const;
    // Whether the STT log holds the line, and how often.
    int log_count(const std::string& line) const;
    // The statistics file's lines after the session line.
    std::vector<std::string> stats_lines() const;
    // The loop's start time (the clock before the first pass, unless the test moves it).
    PipelineClock::time_point start() const { return start_; }
    // The time of pass n (no recognitions before it).
    PipelineClock::time_point pass_time(int pass) const { return start_ + pass * 100ms; }

    TempDataHome home;
    RecordingAppHandle app;
    FakeClock clock;
    ScriptedRecognizer engine{clock};
    SharedCaptureBuffer system = make_capture_buffer();
    SharedCaptureBuffer mic;
    std::atomic<bool> running{true};
    PoisonableMutex<std::string> transcript;
    std::string vocab;
    std::map<int, std::vector<std::function<void()>>> script;

private:
    PipelineClock::time_point start_ = clock.now();
};

}  // namespace ostrel::testing
