#include "main/startup.hpp"

#include "build_settings.hpp"
#include "commands/pipeline_commands.hpp"
#include "main/diagnostic_capture_commands.hpp"
#include "main/log.hpp"

namespace ostrel {

void write_start_header() {
    log_line(kLogSeparator);
    log_line(std::string("App started v") + build_settings::version);
}

Status setup_hook(AppHandle&) {
    log_line("Configuring...");
    log_line("Ready");
    return {};
}

void show_overlay_on_second_instance(AppHandle& app, const std::vector<std::string>&,
                                     const std::string&) {
    WindowHandle* window = app.get_window("overlay");
    if (window == nullptr) return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

void stop_capture_for_replaced_page(ManagedStates& states) {
    // The pipeline mutex may be held for a while by a start on the pipeline
    // commands' worker: the stop is queued there, not waited for here.
    queue_pipeline_stop(states.pipeline);
    (void)stop_audio_capture(states.app_state);
}

}  // namespace ostrel
