/*
 * Wraps whisper.cpp as a speech engine that turns audio samples into cleaned text. create checks
 * the model path, loads a context without state, then makes one recognition state from it, and
 * hands both to the engine with a thread count derived from the processor's cores. Every
 * transcribe call reuses that one state. It drops very short audio, pads short audio with silence,
 * runs whisper_full_with_state with parameters from engine_full_params, then joins and cleans the
 * segment texts. Failures come back as Result errors, and any exception thrown by whisper.cpp is
 * caught and turned into error text.
 */
#include "stt_engine/stt_engine.hpp"

#include <whisper.h>

#include <climits>
#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "main/unicode_text.hpp"
#include "platform/heap_release.hpp"
#include "platform/processor_cores.hpp"
#include "stt_engine/recognition_params.hpp"
#include "stt_engine/transcript_text.hpp"

namespace ostrel {
namespace {

constexpr const char* kNoContextDescription = "Failed to create a new whisper context.";

// Physical cores are preferred; a report of 0 falls back to logical processors, and
// engine_thread_count maps whichever count results, including a 0 from both.
int processor_thread_count() {
    unsigned cores = platform::physical_core_count();
    if (cores == 0) cores = platform::logical_processor_count();
    return engine_thread_count(cores);
}

// Rethrows the stored exception only to read its message: the what() text of a std::exception, or
// a fixed phrase for anything else.
std::string exception_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unexpected error";
    }
}

}  // namespace

void SttEngine::ContextDeleter::operator()(whisper_context* context) const {
    whisper_free(context);
}

void SttEngine::StateDeleter::operator()(whisper_state* state) const {
    whisper_free_state(state);
}

SttEngine::SttEngine(std::shared_ptr<whisper_context> context,
                     std::unique_ptr<whisper_state, StateDeleter> state, int n_threads)
    : context_(std::move(context)), state_(std::move(state)), n_threads_(n_threads) {}

SttEngine::~SttEngine() {
    // A moved-from engine has null pointers, so it returns early and skips the heap release for an
    // engine that owns nothing.
    if (!state_) return;  // moved from
    // Reset explicitly so the state goes before the context it was created from, whatever the
    // member order.
    state_.reset();
    context_.reset();
    // The model's vocabulary and whisper.cpp's smaller allocations are
    // scattered through the allocator pool of the thread that loaded the
    // engine; each run loads it on a new thread, which may get another pool.
    platform::release_free_heap_memory();
}

Result<SttEngine> SttEngine::create(const std::filesystem::path& model_path) {
    const std::string& native = model_path.native();
    std::error_code ec;
    const auto metadata = std::filesystem::status(model_path, ec);
    // status with an error_code does not throw; any error or a missing file both report "not
    // found". The lossy decode lets even an invalid path be printed.
    if (ec || metadata.type() == std::filesystem::file_type::not_found) {
        return std::unexpected("Whisper model not found at: " + decode_utf8_lossy(native) + ".");
    }
    // c_str() would cut the path at an embedded NUL and load a different file, so such paths are
    // refused here.
    if (!is_valid_utf8(native) || native.find('\0') != std::string::npos) {
        return std::unexpected(std::string("Invalid model path"));
    }

    // whisper.cpp's buffers (tens of megabytes each) are mapped on their own,
    // so that dropping the engine returns them to the system.
    platform::keep_large_blocks_mapped();
    whisper_context* raw_context = nullptr;
    // The C API can still let C++ exceptions such as allocation failures escape, and any of them
    // counts as a failed load.
    try {
        raw_context =
            whisper_init_from_file_with_params_no_state(native.c_str(), engine_context_params());
    } catch (...) {
        raw_context = nullptr;
    }
    if (raw_context == nullptr) {
        return std::unexpected(std::string("Failed to load Whisper model: ") +
                               kNoContextDescription);
    }
    // From here on the context is owned, so an early return below frees it through ContextDeleter.
    std::shared_ptr<whisper_context> context(raw_context, ContextDeleter{});

    whisper_state* raw_state = nullptr;
    try {
        raw_state = whisper_init_state(context.get());
    } catch (...) {
        raw_state = nullptr;
    }
    if (raw_state == nullptr) {
        return std::unexpected(std::string("Failed to create whisper state: ") +
                               kNoContextDescription);
    }
    std::unique_ptr<whisper_state, StateDeleter> state(raw_state);

    // whisper.cpp runs each recognition on one pool of n_threads threads,
    // shared by ggml and OpenBLAS; the build sets that up (cmake/whisper.cmake),
    // so there is no threading knob to set here.
    return SttEngine(std::move(context), std::move(state), processor_thread_count());
}

Result<std::string> SttEngine::transcribe(std::span<const float> samples, std::string_view prompt,
                                          bool final) {
    // 4,000 samples is a quarter second at 16 kHz; anything shorter yields empty text as a
    // success, without calling the model.
    if (samples.size() < kMinRecognisedSamples) return std::string();

    std::vector<float> extended;
    std::span<const float> audio = samples;
    // For example, 8,000 samples are copied and padded with 9,600 zeros up to 17,600 (1.1 s).
    // audio then points into extended, which lives until the function returns.
    if (samples.size() < kMinWhisperSamples) {
        extended.assign(samples.begin(), samples.end());
        extended.resize(kMinWhisperSamples, 0.0f);
        audio = extended;
    }
    // whisper.cpp takes the sample count as an int, so longer spans are refused before the cast
    // below.
    if (audio.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(std::string("Whisper inference failed: ") +
                               "the audio is longer than whisper.cpp accepts");
    }

    // whisper.cpp reads the prompt as NUL-terminated text.
    const std::string prompt_text(prompt.substr(0, prompt.find('\0')));
    // The padded length is passed on so that a partial run's encoder context is sized for what
    // whisper.cpp actually receives. The null-or-text choice tests the original prompt, so a
    // prompt starting with NUL passes empty text rather than null.
    const whisper_full_params params = engine_full_params(
        n_threads_, prompt.empty() ? nullptr : prompt_text.c_str(), final, audio.size());

    int status = 0;
    try {
        status = whisper_full_with_state(context_.get(), state_.get(), params, audio.data(),
                                         static_cast<int>(audio.size()));
    } catch (...) {
        return std::unexpected("Whisper inference failed: " +
                               exception_text(std::current_exception()));
    }
    if (status != 0) {
        return std::unexpected("Whisper inference failed: recognition ended with error code " +
                               std::to_string(status));
    }

    std::vector<std::string> segments;
    // Segments are read from this engine's own state, so they belong to this call. A null segment
    // text becomes an empty string, which join_segments then drops.
    const int count = whisper_full_n_segments_from_state(state_.get());
    for (int i = 0; i < count; ++i) {
        const char* text = whisper_full_get_segment_text_from_state(state_.get(), i);
        segments.emplace_back(text != nullptr ? text : "");
    }
    // For example, the segments " [Music]" and " Thank you." join to "[Music] Thank you." and
    // clean to empty.
    return clean_transcript(join_segments(segments));
}

}  // namespace ostrel
