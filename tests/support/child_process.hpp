#pragma once
// Child processes and a private X server for tests that drive real programs.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::testing {

// A program started with an argument vector; ended (SIGTERM, then SIGKILL)
// and reaped when the object goes.
class ChildProcess {
public:
    // env: variables set (or, with an empty optional, removed) on top of
    // this process's environment. Output goes to output_file when given.
    static std::unique_ptr<ChildProcess> start(
        const std::vector<std::string>& argv,
        const std::map<std::string, std::optional<std::string>>& env = {},
        const std::filesystem::path& output_file = {});
    // Adopts a child started elsewhere.
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit code (128 + signal for a signal), or nothing on timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    bool running();
    // SIGTERM, then SIGKILL after the grace period; reaps the child.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

private:
    pid_t pid_;
    std::optional<int> status_;
};

// Starts a program (looked up on PATH) with env applied as for ChildProcess,
// standard input from /dev/null and its output to output_file (inherited when
// empty); its process id, or nothing when it cannot be started. The caller
// reaps it.
std::optional<pid_t> spawn_program(
    const std::vector<std::string>& argv,
    const std::map<std::string, std::optional<std::string>>& env = {},
    const std::filesystem::path& output_file = {});

// Runs a program to its end and returns its standard output; nothing when it
// cannot be started, fails or takes longer than the timeout.
std::optional<std::string> run_program(
    const std::vector<std::string>& argv,
    const std::map<std::string, std::optional<std::string>>& env,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// True when the program is found on PATH.
bool have_program(const std::string& name);

// Polls until the predicate holds or the timeout passes.
bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = std::chrono::milliseconds(50));

// A private Xvfb server, optionally with a window manager (openbox).
class PrivateXServer {
public:
    static std::unique_ptr<PrivateXServer> start(bool window_manager);
    ~PrivateXServer();
    const std::string& display() const { return display_; }

private:
    std::string display_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> window_manager_;
};

}  // namespace ostrel::testing
