#pragma once
// A PulseAudio daemon of a test's own: private runtime folder and socket,
// anonymous access, no default modules; the test names the modules it wants
// and may stop the daemon in the middle of its work. Also runs the PulseAudio
// client tools (pactl, paplay, ...) and other programs against it.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Skips the test when the environment does not promise PulseAudio, and fails
// it when it does (see pulse_required).
#define OSTREL_PULSE_SKIP_OR_FAIL(reason)                             \
    do {                                                              \
        if (::ostrel::test::pulse_required()) {                       \
            FAIL() << (reason);                                       \
        } else {                                                      \
            GTEST_SKIP() << (reason) << " (OSTREL_TEST_PULSE unset)"; \
        }                                                             \
    } while (false)

// Skips or fails the test (as above) unless each program is on PATH.
#define OSTREL_PULSE_REQUIRE_PROGRAMS(...)                                   \
    for (const char* program : {__VA_ARGS__}) {                              \
        if (!::ostrel::test::have_program(program)) {                        \
            OSTREL_PULSE_SKIP_OR_FAIL(std::string(program) + " is missing"); \
        }                                                                    \
    }

// Starts a private daemon with the given modules as `name` (a PulseDaemon&),
// or skips or fails the test.
#define OSTREL_START_PULSE_DAEMON(name, ...)                                             \
    auto name##_started = ::ostrel::test::PulseDaemon::start(__VA_ARGS__);               \
    if (!name##_started) {                                                               \
        OSTREL_PULSE_SKIP_OR_FAIL("cannot start PulseAudio: " + name##_started.error()); \
    }                                                                                    \
    ::ostrel::test::PulseDaemon& name = **name##_started

namespace ostrel::test {

// True when the test environment promises a PulseAudio daemon and its tools
// (OSTREL_TEST_PULSE is set, as scripts/test.sh does): a test that cannot get
// one must then fail instead of skipping.
bool pulse_required();

// True when program can be found on PATH.
bool have_program(const std::string& program);

// Runs a program (looked up on PATH) with extra environment entries
// ("NAME=value"), its output discarded; answers its exit code, or -1 when it
// cannot be started.
int run_program(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// A program running in the background; ended (SIGTERM) and reaped when dropped.
class BackgroundProgram {
public:
    // Starts args (looked up on PATH) with extra environment entries, output discarded.
    static std::expected<std::unique_ptr<BackgroundProgram>, std::string> start(
        const std::vector<std::string>& args, const std::vector<std::string>& env = {});
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

private:
    BackgroundProgram() = default;
    pid_t pid_ = -1;
};

class PulseDaemon {
public:
    // Starts pulseaudio with the native protocol and the given module lines
    // ("module-null-sink sink_name=x"), and waits until it answers.
    static std::expected<std::unique_ptr<PulseDaemon>, std::string> start(
        const std::vector<std::string>& modules);

    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // The server string for clients: "unix:<folder>/native".
    const std::string& server() const { return server_; }
    // A scratch folder removed with the daemon.
    const std::filesystem::path& folder() const { return folder_; }
    // Runs a client program against this daemon (PULSE_SERVER set); its exit code.
    int run(const std::vector<std::string>& args) const;
    // Starts a client program against this daemon in the background.
    std::expected<std::unique_ptr<BackgroundProgram>, std::string> start_background(
        const std::vector<std::string>& args) const;
    // Ends the daemon now (SIGKILL) and waits for it.
    void kill();

private:
    PulseDaemon() = default;
    pid_t pid_ = -1;
    std::filesystem::path folder_;
    std::string server_;
};

}  // namespace ostrel::test
