#pragma once
// Panics: unrecoverable failures of one thread's work. A panic is raised as an
// exception; the entry wrapper of the thread (or task) that it reaches
// reports it through the crash report and ends only that thread or task. On
// the main thread during start-up it ends the process with exit code 101.

#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace ostrel {

inline constexpr int kPanicExitCode = 101;

// The payload of a panic raised by panic().
class PanicError : public std::exception {
public:
    explicit PanicError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

[[noreturn]] void panic(std::string text);

// The text of a caught panic: its message when the payload is text (panic(),
// any std::exception, a thrown string), else "unexpected error".
std::string panic_text(std::exception_ptr payload);

// Writes the crash report for a panic: the "CRASH: " log line and CRASH.txt.
void panic_hook(const std::string& text);

// Makes every panic that escapes a thread, and every fatal signal, go through
// panic_hook; replaces the runtime's default report on standard error.
void install_panic_hook();

// Runs work; a panic inside is reported and swallowed. True when the work ended
// normally.
bool run_guarded(const std::function<void()>& work) noexcept;

// Starts a thread whose panics are reported and end only that thread.
std::thread spawn_thread(std::function<void()> work);

}  // namespace ostrel
