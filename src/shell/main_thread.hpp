#pragma once
// The GTK main thread: work for it is posted through the GLib main loop.

#include <functional>

namespace ostrel::shell {

// Records the calling thread as the main thread. Called once at start-up.
void mark_main_thread();
bool on_main_thread();

// Queues work to run on the main thread in the event loop (g_idle_add). Safe
// from any thread. A panic inside ends the process like any main-thread panic.
void post_to_main(std::function<void()> work);

// Runs work that was entered from the event loop (a GLib or WebKit
// callback). A panic inside is reported by the crash report and ends the
// process with exit code 101: the main thread cannot carry on without the
// loop, and no exception may unwind through C code.
void run_main_thread_callback(const std::function<void()>& work) noexcept;

}  // namespace ostrel::shell
