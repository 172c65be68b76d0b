/*
 * Starts programs with posix_spawnp, applying environment overrides and redirections of the
 * standard descriptors. ChildProcess tracks each one by polling waitpid, caches the decoded
 * status, and ends the child when destroyed. run_program collects a child's standard output
 * through a pipe until end-of-file or the deadline. have_program searches PATH, and wait_until
 * polls a predicate. PrivateXServer starts Xvfb and reads the display number it reports over a
 * pipe; it can also start openbox and poll xprop until the manager is ready.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/patience.hpp"

extern char** environ;

namespace ostrel::testing {

namespace {

// Copies this process's environment into a sorted map, then applies the overrides: a value sets or
// replaces a variable and an empty optional removes it. For example, PATH=/bin with overrides
// {PATH: nothing, A: "1"} yields just "A=1". Environment entries without '=' are dropped.
std::vector<std::string> merged_environment(
    const std::map<std::string, std::optional<std::string>>& overrides) {
    std::map<std::string, std::string> vars;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        auto eq = text.find('=');
        if (eq == std::string::npos) continue;
        vars[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : overrides) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

// The returned pointers point into the strings, so that vector must stay alive and unchanged while
// they are used; the trailing nullptr ends the list as the spawn calls require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Starts argv (looked up on PATH) with the environment changes and the file
// actions, which it destroys; the child's id, or nothing when it cannot start.
std::optional<pid_t> spawn(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& env,
                           posix_spawn_file_actions_t& actions) {
    // Copies argv because the spawn call needs non-const char pointers into the strings.
    std::vector<std::string> args = argv;
    std::vector<std::string> vars = merged_environment(env);
    auto arg_ptrs = pointers(args);
    auto env_ptrs = pointers(vars);
    pid_t pid = 0;
    const int error =
        posix_spawnp(&pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
    // The actions are destroyed on both the success and the failure path, so callers must not
    // destroy them again.
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return std::nullopt;
    return pid;
}

// Maps a waitpid status to a shell-style code: a normal exit gives its status, and a signal gives
// 128 plus its number, so SIGKILL (9) gives 137; any other status gives -1.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::optional<pid_t> spawn_program(const std::vector<std::string>& argv,
                                   const std::map<std::string, std::optional<std::string>>& env,
                                   const std::filesystem::path& output_file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null so that the child never reads from the test's input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!output_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        // The dup2 runs after the open, so standard error appends to the same file as standard
        // output.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    return spawn(argv, env, actions);
}

std::unique_ptr<ChildProcess> ChildProcess::start(
    const std::vector<std::string>& argv,
    const std::map<std::string, std::optional<std::string>>& env,
    const std::filesystem::path& output_file) {
    const auto pid = spawn_program(argv, env, output_file);
    if (!pid) return nullptr;
    return std::unique_ptr<ChildProcess>(new ChildProcess(*pid));
}

ChildProcess::~ChildProcess() {
    stop();
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    // Once the child is reaped, the cached status answers every later call, because waitpid on an
    // already reaped id would fail.
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + patient(timeout);
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = decode_status(status);
            return status_;
        }
        // A waitpid failure is recorded as -1, so later calls return it without polling again.
        if (done < 0) {
            status_ = -1;
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ChildProcess::running() {
    // A zero timeout polls once; if the child has ended, this also reaps it and caches its status.
    return !wait(std::chrono::milliseconds(0)).has_value();
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    // A child that is already reaped gets no signal.
    if (status_) return;
    ::kill(pid_, SIGTERM);
    if (wait(grace)) return;
    ::kill(pid_, SIGKILL);
    // After SIGKILL, waits up to five seconds, scaled by patient, to reap the child.
    wait(std::chrono::milliseconds(5000));
}

std::optional<std::string> run_program(const std::vector<std::string>& argv,
                                       const std::map<std::string, std::optional<std::string>>& env,
                                       std::chrono::milliseconds timeout) {
    int pipe_fds[2];
    // Close-on-exec keeps both ends out of other children; the dup2 action still gives this child
    // the write end as descriptor 1, because dup2 clears that flag on the new descriptor.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto pid = spawn(argv, env, actions);
    ::close(pipe_fds[1]);
    if (!pid) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }
    // Adopting the pid means the child is stopped and reaped on every return path below.
    ChildProcess child(*pid);
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + patient(timeout);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fd{pipe_fds[0], POLLIN, 0};
        // A poll timeout or error ends the collection; the exit check below then decides whether
        // the output is returned.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        // A read of 0 means every writer has closed the pipe, normally because the child exited.
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    auto code = child.wait(std::chrono::milliseconds(2000));
    // Output is returned only for exit code 0; a child that is still running after two seconds or
    // ends with another code gives nothing.
    if (!code || *code != 0) return std::nullopt;
    return output;
}

bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string dirs(path);
    std::size_t start = 0;
    // The <= also checks an empty last segment, and an empty segment becomes "/name"; for example,
    // "/bin:" checks "/bin/name" and then "/name".
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step) {
    // The predicate runs before the deadline check, so it is always evaluated at least once, even
    // with a zero timeout.
    const auto deadline = std::chrono::steady_clock::now() + patient(timeout);
    for (;;) {
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}

std::unique_ptr<PrivateXServer> PrivateXServer::start(bool window_manager) {
    if (!have_program("Xvfb")) return nullptr;
    // Xvfb picks a free display and writes its number to the descriptor.
    int pipe_fds[2];
    // The pipe is made without close-on-exec so that Xvfb inherits the write end whose number it
    // is given.
    if (::pipe(pipe_fds) != 0) return nullptr;
    auto server = std::unique_ptr<PrivateXServer>(new PrivateXServer);
    server->server_ = ChildProcess::start({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]),
                                           "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                                          {}, "/dev/null");
    ::close(pipe_fds[1]);
    if (!server->server_) {
        ::close(pipe_fds[0]);
        return nullptr;
    }
    // The parent closed its write end above, so read sees end-of-file if Xvfb exits without
    // writing.
    std::string number;
    pollfd fd{pipe_fds[0], POLLIN, 0};
    // A loaded machine may take a while to start the server.
    while (::poll(&fd, 1, 30000) > 0) {
        char c;
        // Reads one byte at a time until a newline, end-of-file or an error; each poll waits up to
        // 30 seconds for the next byte.
        if (::read(pipe_fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(pipe_fds[0]);
    // With no digits, returning destroys the server object, which stops Xvfb.
    if (number.empty()) return nullptr;
    // For example, "1\n" from Xvfb gives the display ":1".
    server->display_ = ":" + number;
    if (window_manager) {
        if (!have_program("openbox")) return nullptr;
        server->window_manager_ = ChildProcess::start({"openbox", "--sm-disable"},
                                                      {{"DISPLAY", server->display_}}, "/dev/null");
        if (!server->window_manager_) return nullptr;
        // The manager is up once it owns the screen's selection.
        const bool ready = wait_until(
            [&] {
                // xprop printing a window id for _NET_SUPPORTING_WM_CHECK shows the manager has
                // set that property on the root window.
                auto out = run_program({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"},
                                       {{"DISPLAY", server->display_}});
                return out && out->find("window id") != std::string::npos;
            },
            std::chrono::milliseconds(30000), std::chrono::milliseconds(100));
        if (!ready) return nullptr;
    }
    return server;
}

// The window manager is stopped before the server it is connected to.
PrivateXServer::~PrivateXServer() {
    if (window_manager_) window_manager_->stop();
    if (server_) server_->stop();
}

}  // namespace ostrel::testing
