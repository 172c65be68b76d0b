#include "main/panic.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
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

namespace {

// Tries to find a free name for the new report before it is lost; a name is
// taken only by a report of an earlier process with the same id that ended
// while writing.
constexpr int kReportAttempts = 16;

// Numbers the reports of this process, so panics on several threads at once
// each write a file of their own.
std::atomic<unsigned> report_count{0};

// A new file beside CRASH.txt, created for this report alone and never
// through a link; -1 when none can be made.
int create_report_file(const std::filesystem::path& dir, std::string& name) {
    for (int attempt = 0; attempt < kReportAttempts; ++attempt) {
        name = (dir / ("CRASH.txt.tmp-" + std::to_string(::getpid()) + "-" +
                       std::to_string(report_count.fetch_add(1))))
                   .string();
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

void panic_hook(const std::string& text) {
    log_line("CRASH: " + text);
    auto dir = log_dir();
    if (!dir) return;
    // The report is written to a new file and then renamed to CRASH.txt: a
    // rename replaces the name, so whatever stood there (a link, a hard link
    // to another file, a FIFO) is neither written through nor waited on.
    std::string written_name;
    const int fd = create_report_file(*dir, written_name);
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
    const std::string report = (*dir / "CRASH.txt").string();
    if (::rename(written_name.c_str(), report.c_str()) != 0) ::unlink(written_name.c_str());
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
