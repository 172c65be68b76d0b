#pragma once
// The processing thread: loads the speech engine, then every 100 ms drains the
// capture buffers, cuts utterances, recognises them and emits the transcript
// events, until the run's running flag is cleared or the system capture fails.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "audio_capture/capture_buffer.hpp"
#include "audio_pipeline/pipeline_clock.hpp"
#include "audio_pipeline/speech_recognizer.hpp"
#include "audio_pipeline/stats_log.hpp"
#include "main/app_handle.hpp"
#include "main/poisonable_mutex.hpp"
#include "stt_engine/model_files.hpp"

namespace ostrel {

using SharedRunningFlag = std::shared_ptr<std::atomic<bool>>;
using SharedTranscript = std::shared_ptr<PoisonableMutex<std::string>>;

inline constexpr std::chrono::milliseconds kPassPause{100};
inline constexpr std::uint64_t kSamplesPerSecond = 16'000;
inline constexpr std::uint64_t kSilenceReportSamples = 160'000;
inline constexpr float kSilentSampleLevel = 0.0001f;
inline constexpr std::chrono::milliseconds kEchoGate{700};
inline constexpr std::chrono::seconds kEchoMemoryAge{15};
inline constexpr std::size_t kPartialMinimumSamples = 16'000;
inline constexpr std::size_t kPartialGrowthSamples = 4'800;
inline constexpr float kPartialMostDrainedSeconds = 1.0f;
inline constexpr std::chrono::seconds kPartialIntervalMin{1};
inline constexpr std::chrono::seconds kPartialIntervalMax{4};

// What start_pipeline hands to the processing thread.
struct ProcessingContext {
    AppHandle* app = nullptr;
    std::filesystem::path model_path;
    std::string vocab;  // at most 300 characters
    SharedRunningFlag running;
    SharedCaptureBuffer system_buffer;
    SharedTranscript transcript;
    SharedCaptureBuffer mic_buffer;  // null without the microphone
    std::uint32_t stream_rate = 0;
    ModelIndex model_index = ModelIndex::Base;
};

// The body of the processing thread.
void run_processing_thread(const ProcessingContext& context, const RecognizerLoader& load,
                           PipelineClock& clock);

// Runs passes until running is found cleared or the system capture fails.
// mic_buffer may be null; stats may be null.
void processing_loop(AppHandle& app, SpeechRecognizer& engine,
                     const SharedCaptureBuffer& system_buffer,
                     const SharedCaptureBuffer& mic_buffer, std::atomic<bool>& running,
                     PoisonableMutex<std::string>& transcript, const std::string& vocab,
                     StatsLog* stats, PipelineClock& clock);

// The next shortest time between partial recognitions after one that took
// the given time.
std::chrono::nanoseconds adjust_partial_interval(std::chrono::nanoseconds interval,
                                                 std::chrono::nanoseconds recognition_time);

}  // namespace ostrel
