/*
 * Records the main thread's id and runs work entered from the GLib loop so that no exception
 * escapes into C code. Posted work is copied to the heap, run once by an idle source and freed by
 * that source's destroy notifier.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "main/panic.hpp"

namespace ostrel::shell {
namespace {

std::atomic<std::thread::id> g_main_thread{};

gboolean run_posted(gpointer data) {
    auto* work = static_cast<std::function<void()>*>(data);
    run_main_thread_callback(*work);
    return G_SOURCE_REMOVE;
}

// Called by GLib when the idle source goes, whether or not the work ran.
void delete_posted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

void mark_main_thread() {
    g_main_thread.store(std::this_thread::get_id());
}

bool on_main_thread() {
    return g_main_thread.load() == std::this_thread::get_id();
}

void post_to_main(std::function<void()> work) {
    auto* posted = new std::function<void()>(std::move(work));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted, delete_posted);
}

void run_main_thread_callback(const std::function<void()>& work) noexcept {
    try {
        work();
    } catch (...) {
        panic_hook(panic_text(std::current_exception()));
        std::_Exit(kPanicExitCode);
    }
}

}  // namespace ostrel::shell
