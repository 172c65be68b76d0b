#pragma once
// What the processing loop needs of the speech engine, so that it runs on
// whisper.cpp in the application and on a scripted recogniser in tests.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "main/app_handle.hpp"
#include "stt_engine/stt_engine.hpp"

namespace ostrel {

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // The cleaned text of 16 kHz mono samples (possibly empty) or an error
    // text; final is false for a partial recognition of a growing utterance.
    virtual Result<std::string> transcribe(std::span<const float> samples, std::string_view prompt,
                                           bool final) = 0;
    // Worker threads one recognition uses.
    virtual int n_threads() const = 0;
};

// Loads the recogniser for a model file (blocking).
using RecognizerLoader =
    std::function<Result<std::unique_ptr<SpeechRecognizer>>(const std::filesystem::path&)>;

// The speech engine behind the recogniser interface.
class EngineRecognizer final : public SpeechRecognizer {
public:
    explicit EngineRecognizer(SttEngine engine) : engine_(std::move(engine)) {}
    Result<std::string> transcribe(std::span<const float> samples, std::string_view prompt,
                                   bool final) override;
    int n_threads() const override { return engine_.n_threads(); }

private:
    SttEngine engine_;
};

// SttEngine::create behind the loader interface.
Result<std::unique_ptr<SpeechRecognizer>> load_engine_recognizer(
    const std::filesystem::path& model_path);

}  // namespace ostrel
