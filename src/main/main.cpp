// The program's entry point: installs the crash report, opens the log,
// assembles the application and hands the main thread to the event loop.

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api_client/relay_command.hpp"
#include "app_context/app_context.hpp"
#include "app_settings.hpp"
#include "audio_pipeline/pipeline_state.hpp"
#include "main/app_state.hpp"
#include "main/automation_options.hpp"
#include "main/dispatcher.hpp"
#include "main/log.hpp"
#include "main/panic.hpp"
#include "main/requests_in_flight.hpp"
#include "main/startup.hpp"
#include "shell/application.hpp"
#include "shell/global_shortcut_plugin.hpp"
#include "shell/opener.hpp"
#include "shell/single_instance_plugin.hpp"
#include "shell/speech_recognition_plugin.hpp"
#include "shell/store_plugin.hpp"
#include "stt_engine/model_download.hpp"

namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// The longest shut-down waits for a model download to end once called off
// (it notices within about a second).
constexpr std::chrono::milliseconds kShutdownDownloadWait{5000};

ostrel::AppContext make_context() {
#ifdef OSTREL_TEST_PANIC_IN_APP_CONTEXT
    // Test builds only: a context creation that fails.
    ostrel::panic("application context creation failed (test hook)");
#else
    return ostrel::app_context();
#endif
}

struct ContextCreation {
    std::optional<ostrel::AppContext> context;
    bool panicked = false;
};

void* create_context(void* data) {
    auto* creation = static_cast<ContextCreation*>(data);
    try {
        creation->context = make_context();
    } catch (...) {
        ostrel::panic_hook(ostrel::panic_text(std::current_exception()));
        creation->panicked = true;
    }
    return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack
// and waits for it.
ostrel::AppContext context_on_large_stack() {
    ContextCreation creation;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextThreadStack);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, create_context, &creation);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        ostrel::panic(std::string("unable to create thread with 8MiB stack: ") +
                      std::strerror(error));
    }
    pthread_setname_np(thread, "app-context-new");
    pthread_join(thread, nullptr);
    if (creation.panicked || !creation.context) {
        std::fprintf(stderr, "the generated application context panicked during its creation\n");
        std::exit(ostrel::kPanicExitCode);
    }
    return std::move(*creation.context);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ostrel;

    // 1. Crash report.
    install_panic_hook();
    // 2. Log clean-up.
    clean_log_dir();
    // 3. Log header.
    write_start_header();

    // 4. The application, in this order.
    shell::Builder builder;
    builder
        .plugin(shell::single_instance_plugin(
            [](shell::Application& app, std::vector<std::string> args, std::string cwd) {
                show_overlay_on_second_instance(app, args, cwd);
            }))
        .plugin(shell::store_plugin())
        .plugin(shell::opener_plugin())
        .plugin(shell::global_shortcut_plugin())
        .plugin(shell::speech_recognition_plugin())
        .manage(std::make_shared<AppState>())
        .manage(std::make_shared<PipelineMutex>())
        .setup([](shell::Application& app) { return setup_hook(app); })
        .invoke_handler([](CommandRequest request, shell::Application& app) {
            ManagedStates states{app.state<AppState>(), app.state<PipelineMutex>()};
            return invoke_handler(std::move(request), states);
        })
        // The page's last requests (the unload request, a sign-out) reach the
        // server before the process ends; a model download still running is
        // called off and leaves no partial file behind.
        .on_exit([] {
            (void)end_model_downloads(std::chrono::milliseconds(0));
            finish_relay_requests(relay_requests_in_flight(), kShutdownRelayWait);
            if (!end_model_downloads(kShutdownDownloadWait)) {
                log_line("Shutting down while a model download is still ending");
            }
        })
        .on_page_replaced([](shell::Application& app) {
            ManagedStates states{app.state<AppState>(), app.state<PipelineMutex>()};
            stop_capture_for_replaced_page(states);
        });

    // 5. Application context.
    AppContext context = context_on_large_stack();

    // 6. Run. Returns only when the application could not be built.
    std::vector<std::string> args(argv, argv + argc);
    if (auto base = automation_server_base_url(args, app_settings::automation)) {
        set_relay_server_base(*base);
        log_line("Relay sends to " + *base + " (automation)");
    }
    if (auto base = automation_model_base_url(args, app_settings::automation)) {
        set_model_repository_base(*base);
        log_line("Speech model downloads from " + *base + " (automation)");
    }
    std::string error = std::move(builder).run(std::move(context), std::move(args));
    panic("Error running Ostrel: " + error);
}
