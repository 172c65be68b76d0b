#include "main/startup.hpp"

#include "audio_pipeline/pipeline_lifecycle.hpp"
#include "build_settings.hpp"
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

void stop_capture_for_foreign_page(ManagedStates& states) {
    {
        auto pipeline = states.pipeline.lock();
        if (!pipeline.poisoned() && pipeline->running->load()) stop_pipeline(*pipeline);
    }
    (void)stop_audio_capture(states.app_state);
}

}  // namespace ostrel
