#pragma once
// The start-up pieces that the entry point hands to the desktop shell.

#include <string>
#include <vector>

#include "main/app_handle.hpp"
#include "main/dispatcher.hpp"

namespace ostrel {

// The separator of 29 box-drawing characters that starts each run in the log.
inline constexpr const char* kLogSeparator =
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500";

// Writes the separator, then "App started v1.0.0".
void write_start_header();

// The setup step: logs "Configuring..." and "Ready". Never fails.
Status setup_hook(AppHandle& app);

// A later launch of the program: brings the window "overlay" back (leaves
// the minimised state, shows it, focuses it); each failure is ignored. The
// launch's arguments and working folder are not used.
void show_overlay_on_second_instance(AppHandle& app, const std::vector<std::string>& args,
                                     const std::string& cwd);

// The page's document was replaced: by a page that is not the application's
// (whose commands are refused), or by a fresh document of the page that knows
// nothing of the old one's session; or it died with its web process. Nothing
// may go on listening for the old one: stops a running transcription pipeline (queued behind the
// pipeline commands under way, whose model download it calls off) and the diagnostic output-device
// capture.
void stop_capture_for_replaced_page(ManagedStates& states);

}  // namespace ostrel
