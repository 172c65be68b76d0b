/*
 * Builds the sample blocks the tests feed, then runs the processing loop on the caller's own
 * thread. The fake clock's pause hook runs each pass's scripted steps. After the run, the log
 * readers parse the files the loop wrote under the temporary home.
 */
#include "loop_harness.hpp"

#include <sstream>

namespace ostrel::testing {

// Frames are 320 samples each, so loud(2) gives 640 samples at the default 0.1.
std::vector<float> loud(std::size_t frames, float level) {
    return std::vector<float>(frames * 320, level);
}

std::vector<float> quiet(std::size_t frames) {
    return std::vector<float>(frames * 320, 0.0f);
}

std::vector<float> speech(std::size_t frames) {
    std::vector<float> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        // Every fifth frame (i % 5 == 4) is silent. For example, speech(10) has frames 4 and 9 at
        // zero and the other eight at 0.1.
        samples.insert(samples.end(), 320, i % 5 == 4 ? 0.0f : 0.1f);
    }
    return samples;
}

std::vector<float> utterance(std::size_t loud_frames) {
    return concat({loud(loud_frames), quiet(33)});
}

std::vector<float> concat(std::vector<std::vector<float>> parts) {
    std::vector<float> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

void LoopRun::at(int pass, std::function<void()> step) {
    // Steps for the same pass run in the order they were added.
    script[pass].push_back(std::move(step));
}

void LoopRun::feed(int pass, std::vector<float> samples, std::uint64_t dropped) {
    // The step runs later, inside the clock hook. It appends under the buffer's lock and adds to
    // the dropped count rather than replacing it.
    at(pass, [this, samples = std::move(samples), dropped] {
        auto guard = system->lock();
        guard->samples.insert(guard->samples.end(), samples.begin(), samples.end());
        guard->dropped += dropped;
    });
}

void LoopRun::feed_mic(int pass, std::vector<float> samples, std::uint64_t dropped) {
    at(pass, [this, samples = std::move(samples), dropped] {
        // mic stays null until enable_mic is called, so call it before this pass runs.
        auto guard = mic->lock();
        guard->samples.insert(guard->samples.end(), samples.begin(), samples.end());
        guard->dropped += dropped;
    });
}

void LoopRun::run(int passes) {
    clock.before_pass = [this, passes](int pass) {
        // With run(3), passes 1 to 3 run their scripts; the pause of pass 4 clears running and
        // runs no steps.
        if (pass > passes) {
            running.store(false);
            return;
        }
        auto steps = script.find(pass);
        if (steps == script.end()) return;
        for (auto& step : steps->second) step();
    };
    start_ = clock.now();
    // The 4 threads match the scripted recogniser's n_threads.
    auto stats = open_stats_log_in(home.log_dir(), "ggml-base.en.bin", 16'000, 4);
    processing_loop(app, engine, system, mic, running, transcript, vocab, stats.get(), clock);
}

std::vector<std::string> LoopRun::stt_log() const {
    std::istringstream lines(read_file(home.log_dir() / "ostrel.log"));
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) {
        const auto at_prefix = line.find("] [STT] ");
        // 8 is the length of "] [STT] ", so only the message after it is kept; lines without that
        // prefix are skipped.
        if (at_prefix != std::string::npos) found.push_back(line.substr(at_prefix + 8));
    }
    return found;
}

int LoopRun::log_count(const std::string& line) const {
    int count = 0;
    for (const auto& found : stt_log()) count += found == line;
    return count;
}

std::vector<std::string> LoopRun::stats_lines() const {
    std::istringstream lines(read_file(home.log_dir() / "stt-stats.log"));
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("session start:", 0) != 0) found.push_back(line);
    }
    return found;
}

}  // namespace ostrel::testing
