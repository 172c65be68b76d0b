/*
 * Forwards each recognition to the wrapped speech engine unchanged, and loads a model file into a
 * new engine, passing the engine's error text on when creation fails.
 */
#include "audio_pipeline/speech_recognizer.hpp"

namespace ostrel {

Result<std::string> EngineRecognizer::transcribe(std::span<const float> samples,
                                                 std::string_view prompt, bool final) {
    return engine_.transcribe(samples, prompt, final);
}

Result<std::unique_ptr<SpeechRecognizer>> load_engine_recognizer(
    const std::filesystem::path& model_path) {
    auto engine = SttEngine::create(model_path);
    if (!engine) return std::unexpected(std::move(engine.error()));
    return std::make_unique<EngineRecognizer>(std::move(*engine));
}

}  // namespace ostrel
