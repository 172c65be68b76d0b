// How the threads of a recognition wait for each other at the end of each of
// its steps.
//
// A recognition runs as a few hundred graph steps on one OpenMP team of the
// engine's thread count, each step ending in a barrier (cmake/whisper.cmake).
// By default the OpenMP runtime lets a thread that reaches a barrier spin for
// a while before it sleeps. On an idle machine that saves a wake-up per step;
// on a busy one the spinning threads hold cores while the team member they
// wait for sits in the scheduler's queue, so every step waits for time slices:
// with a busy process per core beside it, a final recognition took about five
// times as long as on the idle machine, and several times as long as with
// threads that sleep at once. Those leave the cores to the work; on the idle
// machine they may cost a wake-up per step, which bench/engine holds to within
// 5 % of spinning. So the process asks for the passive policy.
//
// The runtime reads its settings from the environment once, when its library
// is initialised, which is before any constructor of this program runs. An
// entry of an executable's pre-initialisation array runs before every
// library's initialisation, so the setting is made there. A choice the user
// made in the environment (OMP_WAIT_POLICY, or GOMP_SPINCOUNT for the spin
// count alone) stands. src/CMakeLists.txt has every program that links the
// core library take the entry.

#include <cstdlib>

namespace {

// Runs before the C library has finished setting up: it only reads and
// writes the environment, and is not instrumented by the sanitizers, which
// are not set up yet either.
__attribute__((no_sanitize("address", "undefined"))) void choose_openmp_wait_policy(int, char**,
                                                                                    char**) {
    if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) {
        return;
    }
    ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
}

}  // namespace

extern "C" __attribute__((section(".preinit_array"), used)) void (*const ostrel_openmp_wait_policy)(
    int, char**, char**) = &choose_openmp_wait_policy;
