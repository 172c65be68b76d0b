#include "main/panic.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "build_settings.hpp"
#include "main/log.hpp"

namespace ostrel {

void panic(std::string text) {
    throw PanicError(std::move(text));
}

std::string panic_text(std::exception_ptr payload) {
    if (!payload) return "unexpected error";
    try {
        std::rethrow_exception(payload);
    } catch (const std::exception& error) {
        return error.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text != nullptr ? text : "unexpected error";
    } catch (...) {
        return "unexpected error";
    }
}

void panic_hook(const std::string& text) {
    log_line("CRASH: " + text);
    auto dir = log_dir();
    if (!dir) return;
    const std::string path = (*dir / "CRASH.txt").string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string time = local_time_text();
    const std::string parts[] = {
        "Ostrel stopped unexpectedly at " + time + "\n",
        "\n",
        "Error: " + text + "\n",
        "\n",
        std::string("Please send this file to ") + build_settings::support_email + "\n",
    };
    for (const auto& part : parts) {
        // A failed write does not stop the later ones.
        [[maybe_unused]] ssize_t ignored = ::write(fd, part.data(), part.size());
    }
    ::close(fd);
}

namespace {

[[noreturn]] void on_terminate() {
    panic_hook(panic_text(std::current_exception()));
    std::_Exit(kPanicExitCode);
}

void on_fatal_signal(int signal_number) {
    // Best effort: the process is already broken.
    panic_hook(std::string("fatal signal: ") + ::strsignal(signal_number));
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

}  // namespace

void install_panic_hook() {
    std::set_terminate(on_terminate);
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int signal_number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        ::sigaction(signal_number, &action, nullptr);
    }
}

bool run_guarded(const std::function<void()>& work) noexcept {
    try {
        work();
        return true;
    } catch (...) {
        panic_hook(panic_text(std::current_exception()));
        return false;
    }
}

std::thread spawn_thread(std::function<void()> work) {
    return std::thread([work = std::move(work)]() { run_guarded(work); });
}

}  // namespace ostrel
