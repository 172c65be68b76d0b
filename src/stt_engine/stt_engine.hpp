#pragma once
// The speech engine: 16 kHz mono audio to cleaned English text with
// whisper.cpp, on the user's own machine.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "main/app_handle.hpp"

struct whisper_context;
struct whisper_state;

namespace ostrel {

class SttEngine {
public:
    // Loads the model file (blocking) and creates the one recognition state
    // every call reuses. Errors: "Whisper model not found at: {}.",
    // "Invalid model path", "Failed to load Whisper model: {}",
    // "Failed to create whisper state: {}".
    static Result<SttEngine> create(const std::filesystem::path& model_path);

    SttEngine(SttEngine&&) noexcept = default;
    SttEngine& operator=(SttEngine&&) = delete;
    SttEngine(const SttEngine&) = delete;
    SttEngine& operator=(const SttEngine&) = delete;
    // Frees the recognition state, then the context, and hands the freed
    // memory back to the system.
    ~SttEngine();

    // Recognises 16 kHz mono samples (blocking). final is true for a finished
    // utterance and false for a partial one, which runs with a smaller encoder
    // context and no temperature fallback. An empty prompt means none; a
    // prompt is used up to its first NUL character. Returns the cleaned text,
    // possibly empty, or "Whisper inference failed: {}".
    Result<std::string> transcribe(std::span<const float> samples, std::string_view prompt,
                                   bool final);

    // Worker threads whisper.cpp uses during one recognition (1 to 8).
    int n_threads() const { return n_threads_; }

private:
    struct ContextDeleter {
        void operator()(whisper_context* context) const;
    };
    struct StateDeleter {
        void operator()(whisper_state* state) const;
    };

    SttEngine(std::shared_ptr<whisper_context> context,
              std::unique_ptr<whisper_state, StateDeleter> state, int n_threads);

    // Declared in this order so that the state is freed before the context.
    std::shared_ptr<whisper_context> context_;
    std::unique_ptr<whisper_state, StateDeleter> state_;
    int n_threads_ = 1;
};

}  // namespace ostrel
