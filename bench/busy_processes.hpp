#pragma once
// Load for the benchmarks that measure under a busy machine: one process per
// online processor, each spinning on its own, for as long as the object lives.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ostrel::bench {

class BusyProcesses {
public:
    BusyProcesses() {
        const long processors = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        const pid_t parent = getpid();
        for (long i = 0; i < processors; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Ends with the benchmark, however it ends.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) _exit(0);
                volatile std::uint64_t spins = 0;
                for (;;) spins = spins + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyProcesses() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

    std::size_t count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

}  // namespace ostrel::bench
