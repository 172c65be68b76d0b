/*
 * Maps a command name to its handler and holds the bodies of the log, stealth, shortcut, capture
 * and relay commands. invoke_handler looks the name up in a fixed table and hands over the
 * request. The handler reads the arguments, rejects at the first bad one and answers. Relay calls
 * are tracked and moved to task_runtime so that shut-down waits for them, and the pipeline
 * handlers queue their bodies on their own worker.
 */
#include "main/dispatcher.hpp"

#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api_client/relay_command.hpp"
#include "commands/pipeline_commands.hpp"
#include "main/command_answer.hpp"
#include "main/command_args.hpp"
#include "main/diagnostic_capture_commands.hpp"
#include "main/global_shortcut.hpp"
#include "main/log.hpp"
#include "main/requests_in_flight.hpp"
#include "main/stealth_mode.hpp"
#include "main/task_runtime.hpp"
#include "main/unicode_text.hpp"

namespace ostrel {

void log_from_js(const std::string& message) {
    // The "[JS] " prefix sets the page's messages apart from the program's own lines in the same
    // log.
    log_line("[JS] " + message);
}

Result<std::string> get_log_path() {
    auto dir = log_dir();
    if (!dir) return std::unexpected("Could not determine log path");
    // Only the folder is looked up; the file need not exist yet.
    return (*dir / "ostrel.log").string();
}

namespace {

// The file as UTF-8 text; nothing when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    // Binary mode keeps "\r\n" as it is, so get_recent_logs removes the carriage return itself.
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) return std::nullopt;
    std::string text = std::move(content).str();
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace

Result<std::string> get_recent_logs(std::optional<std::uint64_t> lines) {
    const std::uint64_t wanted = lines.value_or(50);
    auto path = log_file_path();
    if (!path) return std::unexpected("Could not determine log path");
    // A missing, unreadable or non-UTF-8 log answers "No logs yet." as its only line.
    std::string text = read_utf8_file(*path).value_or("No logs yet.");

    std::vector<std::string_view> all;
    std::string_view rest = text;
    // Splits on "\n", and a final newline adds no empty line: "a\nb\n" gives ["a", "b"] and
    // "a\n\nb" gives ["a", "", "b"]. A trailing "\r" is dropped only from lines ended by "\n".
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        all.push_back(line);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    // Compared in 64 bits before narrowing, so a count too large for size_t just keeps every line.
    // With 3 lines and 2 wanted, first is 1 and the answer is the last two lines joined by "\n"; 0
    // wanted answers "".
    const std::size_t keep = wanted < all.size() ? static_cast<std::size_t>(wanted) : all.size();
    std::string answer;
    const std::size_t first = all.size() - keep;
    for (std::size_t i = first; i < all.size(); ++i) {
        if (i > first) answer += '\n';
        answer += all[i];
    }
    return answer;
}

namespace {

using Handler = void (*)(CommandRequest&, ManagedStates&);

void cmd_log_from_js(CommandRequest& request, ManagedStates&) {
    CommandArgReader args(request.name, request.args);
    auto message = take(request, args.text("message"));
    if (!message) return;
    log_from_js(*message);
    request.responder.resolve(Json(nullptr));
}

void cmd_get_log_path(CommandRequest& request, ManagedStates&) {
    answer(request, get_log_path());
}

void cmd_get_recent_logs(CommandRequest& request, ManagedStates&) {
    CommandArgReader args(request.name, request.args);
    auto lines = take(request, args.optional_count("lines"));
    if (!lines) return;
    answer(request, get_recent_logs(*lines));
}

// The calling window; the shell always provides one.
WindowHandle* calling_window(CommandRequest& request) {
    // The rejection is sent before null is returned, so callers only need to skip on null.
    if (request.window == nullptr) request.responder.reject("The calling window is not available");
    return request.window;
}

void cmd_enable_stealth_mode(CommandRequest& request, ManagedStates&) {
    if (WindowHandle* window = calling_window(request)) {
        answer(request, enable_stealth_mode(*window));
    }
}

void cmd_disable_stealth_mode(CommandRequest& request, ManagedStates&) {
    if (WindowHandle* window = calling_window(request)) {
        answer(request, disable_stealth_mode(*window));
    }
}

void cmd_try_register_shortcut(CommandRequest& request, ManagedStates&) {
    CommandArgReader args(request.name, request.args);
    auto modifiers = take(request, args.text("modifiers"));
    if (!modifiers) return;
    // Read only after modifiers succeeded, so a bad modifiers rejects the call before key is
    // looked at.
    auto key = take(request, args.text("key"));
    if (!key) return;
    if (AppHandle* app = application(request)) {
        answer(request, try_register_shortcut(*app, *modifiers, *key));
    }
}

void cmd_get_audio_devices(CommandRequest& request, ManagedStates&) {
    answer(request, get_audio_devices());
}

void cmd_start_audio_capture(CommandRequest& request, ManagedStates& states) {
    answer(request, start_audio_capture(states.app_state));
}

void cmd_stop_audio_capture(CommandRequest& request, ManagedStates& states) {
    // Stopping cannot fail, so the text is resolved directly.
    request.responder.resolve(Json(stop_audio_capture(states.app_state)));
}

void cmd_relay_task(CommandRequest& request, ManagedStates&) {
    // In flight from here until the server's answer (or the failure) is
    // handed back, so that shut-down waits for it.
    request.responder = relay_requests_in_flight().track(std::move(request.responder));
    task_runtime().spawn(
        [request = std::move(request)]() mutable { answer_relay_command(request); });
}

const std::unordered_map<std::string_view, Handler>& command_table() {
    // clang-format off
    static const std::unordered_map<std::string_view, Handler> table = {
        {"api_request", cmd_relay_task},
        {"admin_request", cmd_relay_task},
        {"log_from_js", cmd_log_from_js},
        {"get_log_path", cmd_get_log_path},
        {"get_transcript", cmd_get_transcript},
        {"is_model_ready", cmd_is_model_ready},
        {"get_recent_logs", cmd_get_recent_logs},
        {"get_audio_devices", cmd_get_audio_devices},
        {"stop_audio_capture", cmd_stop_audio_capture},
        {"download_stt_model", cmd_download_stt_model},
        {"get_downloads_path", cmd_get_downloads_path},
        {"enable_stealth_mode", cmd_enable_stealth_mode},
        {"start_audio_capture", cmd_start_audio_capture},
        {"stop_audio_pipeline", cmd_stop_audio_pipeline},
        {"is_pipeline_running", cmd_is_pipeline_running},
        {"disable_stealth_mode", cmd_disable_stealth_mode},
        {"start_audio_pipeline", cmd_start_audio_pipeline},
        {"try_register_shortcut", cmd_try_register_shortcut},
    };
    // clang-format on
    return table;
}

}  // namespace

// Taken by value so that handlers may move the request into a task. False means no handler ran and
// the request has not been answered.
bool invoke_handler(CommandRequest request, ManagedStates& states) {
    const auto& table = command_table();
    auto it = table.find(request.name);
    if (it == table.end()) return false;
    it->second(request, states);
    return true;
}

}  // namespace ostrel
