#pragma once
// The command dispatcher: every command call of the page reaches invoke_handler.

#include "audio_pipeline/pipeline_state.hpp"
#include "main/app_state.hpp"
#include "main/command_request.hpp"

namespace ostrel {

// The managed states that command bodies receive.
struct ManagedStates {
    AppState& app_state;
    PipelineMutex& pipeline;
};

// True for the eighteen commands of the table, after the request was answered
// or handed to a task that will answer it. False, without answering, for any
// other name: the shell then rejects with "Command {} not found".
bool invoke_handler(CommandRequest request, ManagedStates& states);

// The page's log commands.
void log_from_js(const std::string& message);
Result<std::string> get_log_path();
Result<std::string> get_recent_logs(std::optional<std::uint64_t> lines);

}  // namespace ostrel
