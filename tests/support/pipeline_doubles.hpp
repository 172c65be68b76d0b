#pragma once
// Doubles for running the transcription pipeline in tests: a speech engine
// that answers scripted texts, a way to start the processing thread so that a
// test can join it, and small file helpers.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_pipeline/pipeline_services.hpp"
#include "audio_pipeline/pipeline_state.hpp"
#include "audio_pipeline/speech_recognizer.hpp"

namespace ostrel::testing {

// What the scripted engine answers and what it was asked. Shared between the
// test and the processing thread.
struct EngineScript {
    std::mutex mutex;
    // When set, loading fails with this text.
    std::optional<std::string> load_error;
    // Texts of the final recognitions, in call order; "" once used up.
    std::deque<std::string> finals;
    // Texts of partial recognitions; "" once used up.
    std::deque<std::string> partials;
    // Model paths loaded, and the prompts and sample counts of final calls.
    std::vector<std::filesystem::path> loaded;
    std::vector<std::string> final_prompts;
    std::vector<std::size_t> final_samples;
};

// A loader that makes engines answering from the script.
RecognizerLoader scripted_loader(std::shared_ptr<EngineScript> script);

// Starts processing threads as ordinary threads and joins them all when
// destroyed (or on join_all).
class ThreadKeeper {
public:
    ~ThreadKeeper() { join_all(); }
    std::function<void(std::function<void()>)> starter();
    void join_all();
    // Threads started so far.
    std::size_t started() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::size_t count_ = 0;
};

// Stops the pipeline (unless its lock is poisoned) and joins the processing
// threads started so far.
void stop_and_join(PipelineMutex& pipeline, ThreadKeeper& threads);

// Stops the pipeline and joins its processing threads when it goes out of
// scope, on every way out of a test: after a failed assertion no thread is
// left using the test's objects. Declare it after everything the pipeline
// uses (the application handle), so that it goes first.
class PipelineGuard {
public:
    PipelineGuard(PipelineMutex& pipeline, ThreadKeeper& threads)
        : pipeline_(pipeline), threads_(threads) {}
    ~PipelineGuard() { stop_and_join(pipeline_, threads_); }
    PipelineGuard(const PipelineGuard&) = delete;
    PipelineGuard& operator=(const PipelineGuard&) = delete;

private:
    PipelineMutex& pipeline_;
    ThreadKeeper& threads_;
};

// A sparse file of the given size (a model file that passes the size rule).
void write_sized_file(const std::filesystem::path& path, std::uintmax_t size);

// The "[STT] " messages of the application log under the data home, without
// time stamp and prefix.
std::vector<std::string> stt_log_lines(const std::filesystem::path& log_dir);

}  // namespace ostrel::testing
