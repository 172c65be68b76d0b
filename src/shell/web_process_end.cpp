/*
 * Builds the log line of a web process end and decides whether the page is loaded again. ended()
 * answers true for an end and then false for every further end, until page_loaded() reports a
 * finished load.
 */
#include "shell/web_process_end.hpp"

namespace ostrel::shell {

std::string web_process_end_message(WebProcessEndReason reason, bool load_again) {
    std::string what;
    switch (reason) {
        case WebProcessEndReason::Crashed:
            what = "crashed or was killed";
            break;
        case WebProcessEndReason::ExceededMemoryLimit:
            what = "was ended for using more than its memory limit";
            break;
        case WebProcessEndReason::EndedByApplication:
            what = "was ended by the application";
            break;
    }
    if (load_again) {
        return "The window's web process " + what + "; the application's page is loaded again";
    }
    return "The window's web process " + what +
           " before the page had loaded again; the page is not loaded again";
}

bool WebProcessRestarts::ended() {
    // Example: a crash loads again; a second crash before that load finished does not.
    if (awaiting_load_) return false;
    awaiting_load_ = true;
    return true;
}

}  // namespace ostrel::shell
