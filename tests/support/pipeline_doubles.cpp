/*
 * Implements the test doubles. The scripted loader records each model path and builds engines that
 * take their answers from a shared EngineScript under its mutex. ThreadKeeper runs each work item
 * it is given on its own std::thread and joins them later. stop_and_join stops the pipeline before
 * joining those threads, and the file helpers make sized files and pull STT messages out of the
 * log.
 */
#include "support/pipeline_doubles.hpp"

#include <fstream>
#include <sstream>

#include "audio_pipeline/pipeline_lifecycle.hpp"
#include "support/temp_data_home.hpp"

namespace ostrel::testing {
namespace {

class ScriptedEngine : public SpeechRecognizer {
public:
    explicit ScriptedEngine(std::shared_ptr<EngineScript> script) : script_(std::move(script)) {}

    Result<std::string> transcribe(std::span<const float> samples, std::string_view prompt,
                                   bool final) override {
        std::lock_guard lock(script_->mutex);
        // Final and partial calls draw from separate queues, and only final calls record their
        // prompt and sample count.
        auto& queue = final ? script_->finals : script_->partials;
        if (final) {
            script_->final_prompts.emplace_back(prompt);
            script_->final_samples.push_back(samples.size());
        }
        // An empty queue answers an empty text rather than an error, so a test that scripts too
        // few answers still runs.
        if (queue.empty()) return std::string();
        std::string text = queue.front();
        queue.pop_front();
        return text;
    }
    int n_threads() const override { return 2; }

private:
    std::shared_ptr<EngineScript> script_;
};

}  // namespace

RecognizerLoader scripted_loader(std::shared_ptr<EngineScript> script) {
    return
        [script](const std::filesystem::path& path) -> Result<std::unique_ptr<SpeechRecognizer>> {
            std::lock_guard lock(script->mutex);
            script->loaded.push_back(path);
            // The path is recorded before the error check, so loaded also counts failed loads.
            if (script->load_error) return std::unexpected(*script->load_error);
            return std::make_unique<ScriptedEngine>(script);
        };
}

std::function<void(std::function<void()>)> ThreadKeeper::starter() {
    // The returned function captures this, so the keeper must outlive every use of the starter.
    return [this](std::function<void()> work) {
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::move(work));
        ++count_;
    };
}

void ThreadKeeper::join_all() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock and joining outside it keeps the mutex free while joining, so a
        // running thread can still call the starter; threads started after the swap wait for the
        // next join_all or the destructor.
        threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
}

std::size_t ThreadKeeper::started() const {
    std::lock_guard lock(mutex_);
    return count_;
}

void stop_and_join(PipelineMutex& pipeline, ThreadKeeper& threads) {
    // The temporary returned by lock() lives only until the end of this statement, so it is gone
    // before the threads are joined.
    if (!pipeline.is_poisoned()) stop_pipeline(*pipeline.lock());
    threads.join_all();
}

void write_sized_file(const std::filesystem::path& path, std::uintmax_t size) {
    std::filesystem::create_directories(path.parent_path());
    { std::ofstream file(path, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(path, size);
}

std::vector<std::string> stt_log_lines(const std::filesystem::path& log_dir) {
    std::istringstream lines(read_file(log_dir / "ostrel.log"));
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) {
        // The marker "] [STT] " is 8 characters long, so a line "x] [STT] ready" yields "ready";
        // lines without it are skipped.
        const auto at = line.find("] [STT] ");
        if (at != std::string::npos) found.push_back(line.substr(at + 8));
    }
    return found;
}

}  // namespace ostrel::testing
