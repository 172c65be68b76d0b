/*
 * Turns the pipeline's payloads into JSON objects, sends them to the page as events and writes the
 * pipeline's log lines. Every emission goes through emit_event, which swallows any exception, so a
 * failed send never reaches the pipeline code. The status helpers log through pipeline_log, which
 * masks words that look like paths before the line reaches the log.
 */
#include "audio_pipeline/pipeline_events.hpp"

#include <charconv>
#include <cmath>

#include "main/log.hpp"

namespace ostrel {

Json to_json(const StatusPayload& payload) {
    Json json = Json::object();
    json["status"] = payload.status;
    json["message"] = payload.message;
    return json;
}

Json to_json(const TextPayload& payload) {
    Json json = Json::object();
    json["text"] = payload.text;
    return json;
}

Json to_json(const TranscriptPayload& payload) {
    Json json = Json::object();
    json["text"] = payload.text;
    json["full_transcript"] = payload.full_transcript;
    json["audio_duration"] = f32_json_number(payload.audio_duration);
    return json;
}

Json f32_json_number(float value) {
    // JSON has no number for NaN or infinity, so they become null.
    if (!std::isfinite(value)) return Json(nullptr);
    // The shortest decimal that reads back as this f32, read as a double, is
    // written by the JSON writer with those same digits.
    char text[64];
    // to_chars with no format gives the shortest digits that read back as the same float: 3.1f
    // gives "3.1", which from_chars reads as the double 3.1.
    auto written = std::to_chars(text, text + sizeof text, value);
    double shortest = static_cast<double>(value);
    // If the conversion fails, the float widened to double is used as it is.
    if (written.ec == std::errc()) std::from_chars(text, written.ptr, shortest);
    return Json(shortest);
}

void emit_event(AppHandle& app, std::string_view event, const Json& payload) {
    try {
        app.emit(event, payload);
    } catch (...) {
        // The page misses this event; the pipeline goes on.
    }
}

void emit_pipeline_status(AppHandle& app, std::string_view status, std::string_view message) {
    // The error is logged before it is emitted.
    if (status == "error") pipeline_log("error: " + std::string(message));
    emit_event(app, kPipelineStatusEvent,
               to_json(StatusPayload{std::string(status), std::string(message)}));
}

void emit_mic_status(AppHandle& app, std::string_view status, std::string_view message) {
    emit_event(app, kMicStatusEvent,
               to_json(StatusPayload{std::string(status), std::string(message)}));
}

void pipeline_log(std::string_view message) {
    std::string line = "[STT] ";
    line.reserve(line.size() + message.size());
    std::size_t start = 0;
    while (true) {
        // At the last word blank is npos, so blank - start is huge and substr takes the rest of
        // the message. Double blanks yield empty pieces, which keeps the spacing as it was.
        const std::size_t blank = message.find(' ', start);
        line += redact_path_word(message.substr(start, blank - start));
        if (blank == std::string_view::npos) break;
        line += ' ';
        start = blank + 1;
    }
    log_line(line);
}

}  // namespace ostrel
