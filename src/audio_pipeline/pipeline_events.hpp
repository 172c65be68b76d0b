#pragma once
// The pipeline's events to the page and its lines in the application log.

#include <string>
#include <string_view>

#include "main/app_handle.hpp"

namespace ostrel {

inline constexpr std::string_view kPipelineStatusEvent = "pipeline-status";
inline constexpr std::string_view kMicStatusEvent = "mic-status";
inline constexpr std::string_view kTranscriptUpdateEvent = "transcript-update";
inline constexpr std::string_view kTranscriptPartialEvent = "transcript-partial";
inline constexpr std::string_view kTranscriptMicEvent = "transcript-mic";

// Payload of pipeline-status and mic-status.
struct StatusPayload {
    std::string status;
    std::string message;
};

// Payload of transcript-partial and transcript-mic.
struct TextPayload {
    std::string text;
};

// Payload of transcript-update.
struct TranscriptPayload {
    std::string text;             // the new final line
    std::string full_transcript;  // the whole transcript after it
    float audio_duration = 0.0f;  // seconds of system sound received so far
};

Json to_json(const StatusPayload& payload);
Json to_json(const TextPayload& payload);
Json to_json(const TranscriptPayload& payload);

// The f32 value as the JSON number that writes it shortest (3.1f becomes 3.1,
// not 3.0999999046325684).
Json f32_json_number(float value);

// Sends the event; a failed emission is ignored.
void emit_event(AppHandle& app, std::string_view event, const Json& payload);

// Emits pipeline-status; an "error" status is also written to the log first.
void emit_pipeline_status(AppHandle& app, std::string_view status, std::string_view message);
// Emits mic-status.
void emit_mic_status(AppHandle& app, std::string_view status, std::string_view message);

// Writes "[STT] " and the message to the application log, every blank-separated
// word that looks like a file path replaced by "<path>".
void pipeline_log(std::string_view message);

}  // namespace ostrel
