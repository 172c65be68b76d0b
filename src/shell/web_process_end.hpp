#pragma once
// What becomes of the window when its web process ends (a crash, a kill from
// outside, the memory limit): the page died with the process, so what it
// started ends too, and the window loads the application's page again in a
// fresh web process. A process that ends again before that page has loaded
// would only end again on every load: then the page is not loaded again.

#include <string>

namespace ostrel::shell {

// Why the web process ended, as WebKit tells it.
enum class WebProcessEndReason {
    Crashed,              // a crash or a signal from outside
    ExceededMemoryLimit,  // WebKit ended it for the memory it used
    EndedByApplication,   // the shell asked WebKit to end it
};

// The log line of an end: why the process ended, and whether the page is
// loaded again.
std::string web_process_end_message(WebProcessEndReason reason, bool load_again);

// Whether the page is loaded again after an end of the web process.
class WebProcessRestarts {
public:
    // The web process ended: true when the page is to be loaded again, false
    // when it ended before the page loaded since the last end.
    bool ended();
    // A load of the page ended in the current web process.
    void page_loaded() { awaiting_load_ = false; }

private:
    bool awaiting_load_ = false;
};

}  // namespace ostrel::shell
