/*
 * Runs the processing thread of a listening run. run_processing_thread loads the speech engine,
 * opens the statistics log and hands off to ProcessingLoop. Each pass sleeps, drains the system
 * and microphone buffers, cuts their audio into utterances with two segmenters and recognises
 * finished utterances as final lines. While the system side is in speech, the growing utterance is
 * also recognised as a partial preview. Final system lines are appended to the shared transcript
 * and remembered for the echo test on microphone lines. Partial recognitions are paced by an
 * interval that adapts to how long recognition takes.
 */
#include "audio_pipeline/processing_loop.hpp"

#include <cmath>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "audio_pipeline/build_prompt.hpp"
#include "audio_pipeline/echo_filter.hpp"
#include "audio_pipeline/pipeline_events.hpp"
#include "audio_pipeline/speech_segmenter.hpp"

namespace ostrel {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A recognition longer than half the interval doubles it, up to kPartialIntervalMax; one shorter
// than a quarter halves it, down to kPartialIntervalMin. At 400 ms, a 250 ms recognition gives 800
// ms, an 80 ms one gives 200 ms and a 150 ms one keeps 400 ms.
std::chrono::nanoseconds adjust_partial_interval(nanoseconds interval,
                                                 nanoseconds recognition_time) {
    if (recognition_time > interval / 2)
        return std::min<nanoseconds>(interval * 2, kPartialIntervalMax);
    if (recognition_time < interval / 4)
        return std::max<nanoseconds>(interval / 2, kPartialIntervalMin);
    return interval;
}

namespace {

// What one pass takes out of a capture buffer.
struct Drained {
    std::vector<float> samples;
    std::uint64_t dropped = 0;
    std::optional<std::string> error;
};

// Takes the samples, the dropped count and the error; nothing when the
// buffer's mutex is poisoned.
std::optional<Drained> drain(PoisonableMutex<CaptureBuffer>& buffer) {
    // Everything is taken and reset under one lock, so a sample appended by the capture thread is
    // taken by exactly one drain.
    auto guard = buffer.lock();
    if (guard.poisoned()) return std::nullopt;
    Drained taken;
    taken.samples = std::exchange(guard->samples, {});
    taken.dropped = std::exchange(guard->dropped, 0);
    taken.error = std::exchange(guard->error, std::nullopt);
    return taken;
}

float seconds_of(std::uint64_t samples) {
    return static_cast<float>(samples) / static_cast<float>(kSamplesPerSecond);
}

// Holds references to objects owned by its caller, the context's shared pointers and the engine
// among them, so it must not outlive the processing_loop call. It also keeps the state that
// carries from one pass to the next: segmenters, partial pacing, echo memory and one-time log
// flags.
class ProcessingLoop {
public:
    ProcessingLoop(AppHandle& app, SpeechRecognizer& engine,
                   const SharedCaptureBuffer& system_buffer, const SharedCaptureBuffer& mic_buffer,
                   std::atomic<bool>& running, PoisonableMutex<std::string>& transcript,
                   const std::string& vocab, StatsLog* stats, PipelineClock& clock)
        : app_(app),
          engine_(engine),
          system_buffer_(system_buffer),
          mic_buffer_(mic_buffer),
          running_(running),
          transcript_(transcript),
          vocab_(vocab),
          stats_(stats),
          clock_(clock),
          mic_enabled_(mic_buffer != nullptr),
          last_partial_at_(clock.now()) {}

    void run() {
        while (pass()) {
        }
    }

private:
    // One pass; false when the loop ends.
    bool pass() {
        // The pause comes first, so every pass, the first one included, is spaced by kPassPause,
        // and running is read after the sleep.
        clock_.sleep_for(kPassPause);
        if (!running_.load()) return false;

        auto system = drain(*system_buffer_);
        // A poisoned system buffer skips the pass but keeps the loop alive.
        if (!system) return true;
        // A capture error ends the run: running is cleared so the commands see it stopped, and the
        // page is told to restart.
        if (system->error) {
            running_.store(false);
            emit_pipeline_status(app_, "error",
                                 *system->error + " \u2014 stop and start listening again.");
            write_stats_text(stats_, "capture error: " + *system->error);
            return false;
        }
        if (system->dropped > 0) {
            write_stats_text(
                stats_,
                "backlog: dropped " + format_fixed(seconds_of(system->dropped), 1) + "s of audio");
        }
        const std::vector<float>& chunk = system->samples;
        for (float sample : chunk) {
            const float level = std::fabs(sample);
            if (level > system_peak_) system_peak_ = level;  // NaN compares false
        }
        system_samples_total_ += chunk.size();

        if (!arriving_logged_ && system_samples_total_ > 0) {
            pipeline_log("audio arriving from capture");
            arriving_logged_ = true;
        }
        // Reported once, only when kSilenceReportSamples samples have arrived and none reached
        // kSilentSampleLevel.
        if (!silence_logged_ && system_samples_total_ >= kSilenceReportSamples &&
            system_peak_ < kSilentSampleLevel) {
            pipeline_log(
                "10 s captured but all silent: is sound playing through the default output "
                "device?");
            silence_logged_ = true;
        }
        // in_speech is read before this pass's push, so it reflects the audio of earlier passes.
        if (!speech_logged_ && system_segmenter_.in_speech) {
            pipeline_log("speech detected");
            speech_logged_ = true;
        }

        const float chunk_seconds = seconds_of(chunk.size());
        auto finished_system = system_segmenter_.push(chunk);
        if (system_segmenter_.in_speech || !finished_system.empty()) {
            // This time drives the echo gate on the microphone in take_microphone.
            last_system_activity_ = clock_.now();
        }

        auto finished_mic = take_microphone();
        // The duration sent with each line counts all system audio drained so far, this pass
        // included.
        const float audio_duration = seconds_of(system_samples_total_);

        for (const auto& utterance : finished_system) {
            // A stop seen between final lines ends the loop; a recognition already under way still
            // emits its line.
            if (!running_.load()) return false;
            emit_final_line(utterance, audio_duration);
        }
        // After a final line the partial pacing restarts, and a partial still on the page is
        // cleared with an empty text.
        if (!finished_system.empty()) {
            last_partial_at_ = clock_.now();
            if (partial_showing_) emit_event(app_, kTranscriptPartialEvent, to_json(TextPayload{}));
            samples_at_last_partial_ = 0;
            partial_showing_ = false;
            partial_late_ = false;
        }

        const auto now = clock_.now();
        // Lines are pushed in time order, so the oldest sit at the front and pruning stops at the
        // first recent one.
        while (!echo_memory_.empty() && now - echo_memory_.front().at > kEchoMemoryAge) {
            echo_memory_.pop_front();
        }

        // Microphone lines come after this pass's system lines and the pruning, so an echo of a
        // line finished in the same pass is still caught.
        for (const auto& utterance : finished_mic) {
            if (!running_.load()) return false;
            emit_mic_line(utterance);
        }

        if (system_segmenter_.in_speech) {
            partial_line(chunk_seconds);
        } else {
            // Outside speech the growth baseline and the late flag reset, so the next utterance
            // can get previews.
            samples_at_last_partial_ = 0;
            partial_late_ = false;
        }
        return true;
    }

    // Drains the microphone and pushes its audio; the finished utterances.
    std::vector<std::vector<float>> take_microphone() {
        if (!mic_enabled_) return {};
        auto mic = drain(*mic_buffer_);
        if (!mic) return {};
        // A microphone error disables the microphone for the rest of the run; the system side goes
        // on.
        if (mic->error) {
            pipeline_log("microphone stopped: " + *mic->error);
            emit_mic_status(app_, "error", "Microphone stopped: " + *mic->error);
            write_stats_text(stats_, "mic error: " + *mic->error);
            mic_enabled_ = false;
            return {};
        }
        if (mic->dropped > 0) {
            write_stats_text(
                stats_, "mic backlog: dropped " + format_fixed(seconds_of(mic->dropped), 1) + "s");
        }
        // Sound of the other side picked up by the microphone is not the user speaking.
        if (last_system_activity_ && clock_.now() - *last_system_activity_ < kEchoGate &&
            !mic->samples.empty()) {
            std::fill(mic->samples.begin(), mic->samples.end(), 0.0f);
        }
        return mic_segmenter_.push(mic->samples);
    }

    // Recognises with the given final flag and writes its statistics line.
    Result<std::string> recognise(std::span<const float> samples, const std::string& prompt,
                                  bool final, const char* label) {
        const auto started = clock_.now();
        auto text = engine_.transcribe(samples, prompt, final);
        // last_recognition_time_ also feeds the partial interval and the late test in
        // partial_line.
        last_recognition_time_ = clock_.now() - started;
        write_stats_line(stats_, label, samples.size(), last_recognition_time_);
        return text;
    }

    void emit_final_line(const std::vector<float>& utterance, float audio_duration) {
        const std::string prompt = build_prompt(vocab_, last_system_line_);
        auto text = recognise(utterance, prompt, true, "final");
        // A failed or empty recognition emits nothing and leaves the previous line as the next
        // prompt.
        if (!text || text->empty()) return;
        std::string full_transcript;
        {
            auto guard = transcript_.lock();
            // With a poisoned transcript the line is dropped entirely: it is not emitted and not
            // remembered.
            if (guard.poisoned()) return;
            if (!guard->empty()) *guard += ' ';
            *guard += *text;
            full_transcript = *guard;
        }
        if (system_lines_emitted_ == 0) pipeline_log("first transcript produced");
        last_system_line_ = *text;
        // Lines are kept for the echo test only while the microphone is on, so the memory stays
        // empty without it.
        if (mic_enabled_) echo_memory_.push_back(RecentSystemLine{clock_.now(), *text});
        emit_event(app_, kTranscriptUpdateEvent,
                   to_json(TranscriptPayload{*text, std::move(full_transcript), audio_duration}));
        ++system_lines_emitted_;
        partial_showing_ = false;
    }

    void emit_mic_line(const std::vector<float>& utterance) {
        const std::string prompt = build_prompt(vocab_, last_mic_line_);
        auto text = recognise(utterance, prompt, true, "mic");
        if (!text || text->empty()) return;
        // An echo is dropped before it can become the next microphone prompt.
        if (is_echo(*text, echo_memory_)) {
            write_stats_text(stats_, "mic: dropped a line that repeats the other side (echo)");
            return;
        }
        if (mic_lines_emitted_ == 0) pipeline_log("first microphone line produced");
        last_mic_line_ = *text;
        emit_event(app_, kTranscriptMicEvent, to_json(TextPayload{*text}));
        ++mic_lines_emitted_;
    }

    void partial_line(float chunk_seconds) {
        const std::size_t length = system_segmenter_.utterance.size();
        // Skipped when this pass drained more than kPartialMostDrainedSeconds, when the utterance
        // is shorter than kPartialMinimumSamples, when it has grown by less than
        // kPartialGrowthSamples since the last preview, or when the interval has not yet elapsed.
        if (chunk_seconds > kPartialMostDrainedSeconds) return;
        if (length < kPartialMinimumSamples) return;
        if (length < samples_at_last_partial_ + kPartialGrowthSamples) return;
        if (clock_.now() - last_partial_at_ < partial_interval_) return;
        // A partial line is only a preview of the final one. When the last one
        // took longer than the speech it showed, the machine cannot keep up
        // with previews: the utterance gets no more of them, and its final
        // recognition never waits behind one.
        if (partial_late_) return;

        const std::vector<float> copy = system_segmenter_.utterance;
        const std::string prompt = build_prompt(vocab_, last_system_line_);
        auto text = recognise(copy, prompt, false, "partial");
        last_partial_at_ = clock_.now();
        partial_interval_ = adjust_partial_interval(partial_interval_, last_recognition_time_);
        samples_at_last_partial_ = copy.size();
        // For example, 2.0 s of audio recognised in 2.5 s sets the flag, and the rest of the
        // utterance gets no previews.
        partial_late_ =
            last_recognition_time_ > std::chrono::duration<double>(seconds_of(copy.size()));
        // A stop during the recognition means the preview is not shown.
        if (text && !text->empty() && running_.load()) {
            emit_event(app_, kTranscriptPartialEvent, to_json(TextPayload{*text}));
            partial_showing_ = true;
        }
    }

    AppHandle& app_;
    SpeechRecognizer& engine_;
    const SharedCaptureBuffer& system_buffer_;
    const SharedCaptureBuffer& mic_buffer_;
    std::atomic<bool>& running_;
    PoisonableMutex<std::string>& transcript_;
    const std::string& vocab_;
    StatsLog* stats_;
    PipelineClock& clock_;

    SpeechSegmenter system_segmenter_;
    SpeechSegmenter mic_segmenter_;
    bool mic_enabled_;
    std::uint64_t system_samples_total_ = 0;
    float system_peak_ = 0.0f;
    // Empty until system speech is first seen, so until then the echo gate never zeroes microphone
    // audio.
    std::optional<PipelineClock::time_point> last_system_activity_;
    std::string last_system_line_;
    std::string last_mic_line_;
    std::deque<RecentSystemLine> echo_memory_;
    PipelineClock::time_point last_partial_at_;
    // Pacing starts at the fastest rate and slows down only if recognitions prove slow.
    nanoseconds partial_interval_ = kPartialIntervalMin;
    std::size_t samples_at_last_partial_ = 0;
    bool partial_showing_ = false;
    // The last partial recognition of the current utterance took longer than
    // its audio lasts.
    bool partial_late_ = false;
    std::uint64_t system_lines_emitted_ = 0;
    std::uint64_t mic_lines_emitted_ = 0;
    bool arriving_logged_ = false;
    bool silence_logged_ = false;
    bool speech_logged_ = false;
    nanoseconds last_recognition_time_{0};
};

}  // namespace

void processing_loop(AppHandle& app, SpeechRecognizer& engine,
                     const SharedCaptureBuffer& system_buffer,
                     const SharedCaptureBuffer& mic_buffer, std::atomic<bool>& running,
                     PoisonableMutex<std::string>& transcript, const std::string& vocab,
                     StatsLog* stats, PipelineClock& clock) {
    ProcessingLoop(app, engine, system_buffer, mic_buffer, running, transcript, vocab, stats, clock)
        .run();
}

// Loads the engine on this thread and times the load with the pipeline clock.
void run_processing_thread(const ProcessingContext& context, const RecognizerLoader& load,
                           PipelineClock& clock) {
    const auto started = clock.now();
    auto engine = load(context.model_path);
    if (!engine) {
        // An engine that fails to load ends the run: running is cleared so the commands see it
        // stopped.
        context.running->store(false);
        emit_pipeline_status(*context.app, "error", "STT engine failed: " + engine.error());
        return;
    }
    const int threads = (*engine)->n_threads();
    const auto load_ms = duration_cast<milliseconds>(clock.now() - started).count();
    pipeline_log("model loaded in " + std::to_string(load_ms) + " ms, " + std::to_string(threads) +
                 " threads");
    auto stats = open_stats_log(context.stream_rate, threads, context.model_index);
    emit_pipeline_status(*context.app, "running", "Listening...");
    processing_loop(*context.app, **engine, context.system_buffer, context.mic_buffer,
                    *context.running, *context.transcript, context.vocab, stats.get(), clock);
    pipeline_log("processing loop stopped");
    // The statistics log is closed before the engine is released.
    stats.reset();
    engine->reset();
}

}  // namespace ostrel
