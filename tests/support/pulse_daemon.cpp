/*
 * Starts programs with extra environment entries and output sent to /dev/null, either waiting for
 * their exit code or keeping them running as BackgroundProgram. It also runs a private PulseAudio
 * daemon whose clients find it through PULSE_SERVER. Destructors end each process with SIGTERM and
 * reap it, and the daemon also removes its runtime folder.
 */
#include "support/pulse_daemon.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include "support/child_process.hpp"
#include "support/patience.hpp"

namespace ostrel::test {

namespace {

// Starts args with extra environment entries ("NAME=value"), all output
// discarded; the process id, or -1.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::map<std::string, std::optional<std::string>> changes;
    for (const auto& entry : env) {
        const auto eq = entry.find('=');
        // Each entry becomes a set value in the change map; a name given twice keeps its last
        // value.
        changes[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return ostrel::testing::spawn_program(args, changes, "/dev/null").value_or(-1);
}

int wait_for(pid_t pid) {
    int status = 0;
    // The wait is retried when a signal interrupts it. Any other failure, or an end by signal,
    // gives -1 instead of an exit code.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool pulse_required() {
    const char* value = std::getenv("OSTREL_TEST_PULSE");
    return value != nullptr && *value != '\0';
}

bool have_program(const std::string& program) {
    return ostrel::testing::have_program(program);
}

int run_program(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    const pid_t pid = spawn(args, env);
    if (pid < 0) return -1;
    return wait_for(pid);
}

std::expected<std::unique_ptr<BackgroundProgram>, std::string> BackgroundProgram::start(
    const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::unique_ptr<BackgroundProgram> program(new BackgroundProgram());
    program->pid_ = spawn(args, env);
    if (program->pid_ < 0) return std::unexpected("cannot start " + args.front());
    return program;
}

BackgroundProgram::~BackgroundProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    wait_for(pid_);
}

std::expected<std::unique_ptr<PulseDaemon>, std::string> PulseDaemon::start(
    const std::vector<std::string>& modules) {
    if (!have_program("pulseaudio") || !have_program("pactl")) {
        return std::unexpected("pulseaudio or pactl is not installed");
    }
    std::unique_ptr<PulseDaemon> daemon(new PulseDaemon());
    // mkdtemp replaces the XXXXXX in place, so the name must be a writable array.
    char folder[] = "/tmp/ostrel-pulse-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return std::unexpected("cannot create a runtime folder");
    daemon->folder_ = folder;
    const std::string socket = daemon->folder_.string() + "/native";
    daemon->server_ = "unix:" + socket;

    // The daemon stays in the foreground, so pid_ is the daemon itself and can be signalled and
    // reaped; it never exits when idle and loads no default script.
    std::vector<std::string> args = {
        "pulseaudio",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--disallow-exit",
        "--system=false",
        "-n",
        "--use-pid-file=no",
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
    };
    for (const auto& module : modules) args.push_back("--load=" + module);
    const std::string runtime = daemon->folder_.string();
    daemon->pid_ = spawn(args, {"PULSE_RUNTIME_PATH=" + runtime, "XDG_RUNTIME_DIR=" + runtime});
    if (daemon->pid_ < 0) return std::unexpected("cannot start pulseaudio");

    const auto deadline =
        std::chrono::steady_clock::now() + ostrel::testing::patient(std::chrono::seconds(15));
    // pactl info succeeds once the server accepts clients. After each failed try, the loop checks
    // that the daemon is still alive and that the deadline has not passed.
    while (daemon->run({"pactl", "info"}) != 0) {
        int status = 0;
        // With WNOHANG this returns the pid only when the daemon has already exited. Clearing pid_
        // keeps the destructor from signalling a process that has been reaped.
        if (waitpid(daemon->pid_, &status, WNOHANG) == daemon->pid_) {
            daemon->pid_ = -1;
            return std::unexpected("pulseaudio ended during start-up");
        }
        // Returning drops daemon, whose destructor terminates the process and removes the folder.
        if (std::chrono::steady_clock::now() > deadline) {
            return std::unexpected("pulseaudio did not answer in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return daemon;
}

PulseDaemon::~PulseDaemon() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        wait_for(pid_);
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

int PulseDaemon::run(const std::vector<std::string>& args) const {
    return run_program(args, {"PULSE_SERVER=" + server_});
}

std::expected<std::unique_ptr<BackgroundProgram>, std::string> PulseDaemon::start_background(
    const std::vector<std::string>& args) const {
    return BackgroundProgram::start(args, {"PULSE_SERVER=" + server_});
}

void PulseDaemon::kill() {
    // Unlike the destructor, this uses SIGKILL. Setting pid_ to -1 keeps the destructor from
    // signalling again, while the folder is still removed later.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait_for(pid_);
    pid_ = -1;
}

}  // namespace ostrel::test
