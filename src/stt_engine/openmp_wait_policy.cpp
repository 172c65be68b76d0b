// How the threads of a recognition wait for each other at the end of each of
// its steps.
//
// A recognition runs as a few thousand graph steps on one OpenMP team of the
// engine's thread count, each step ending in a barrier (cmake/whisper.cmake).
// By default the OpenMP runtime lets a thread that reaches a barrier spin
// 300,000 times (some milliseconds) before it sleeps. On a busy machine the
// spinning threads hold cores while the team member they wait for sits in
// the scheduler's queue, so every step waits for time slices: with a busy
// process per core beside it, a final recognition of 10 s took 7.5 to 8.5 s
// instead of 0.55 s, and a partial one as long as a final. Threads that
// sleep at once (the passive policy) leave the cores to the work: 2.1 s; but
// they pay a wake-up at every step, so on the idle machine a final took 15 %
// longer and a partial 75 % longer. A short spin of 1,000 times (some
// microseconds) covers the usual wait on the idle machine and still gives
// the cores away at once on a busy one: 2.0 to 2.2 s loaded; idle, finals
// stay within 5 % of the default and partials within 10 % (bench/engine
// measures both).
//
// The runtime reads its settings from the environment once, in its library's
// initialisation, before the program's constructors and main. An entry of
// the executable's pre-initialisation array runs earlier still, but before
// the C library has set up its environment: a change setenv makes there is
// dropped before the runtime reads it. So when the environment does not say
// how to wait, that entry starts the program again, once, with the setting
// added (execve: same process, same name, same arguments). A choice the user
// made in the environment (OMP_WAIT_POLICY, or GOMP_SPINCOUNT) stands; if the
// new start fails, the program goes on with the runtime's defaults.
// src/CMakeLists.txt has every program that links the core library take the
// entry.

#include "stt_engine/openmp_wait_policy.hpp"

#include <unistd.h>

#include <cstddef>

namespace {

// Runs before the C library and the sanitizers are set up: it calls nothing
// but readlink and execve, allocates only on the stack, and is not
// instrumented.
__attribute__((no_sanitize("address", "undefined"))) bool starts_with(const char* text,
                                                                      const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (*text != *prefix) return false;
    }
    return true;
}

__attribute__((no_sanitize("address", "undefined"))) void choose_openmp_wait_policy(int,
                                                                                    char** argv,
                                                                                    char** envp) {
    if (argv == nullptr || envp == nullptr) return;
    std::size_t count = 0;
    for (; envp[count] != nullptr; ++count) {
        if (starts_with(envp[count], "OMP_WAIT_POLICY=") ||
            starts_with(envp[count], "GOMP_SPINCOUNT=")) {
            return;
        }
    }
    char** with_setting = static_cast<char**>(__builtin_alloca((count + 2) * sizeof(char*)));
    for (std::size_t i = 0; i < count; ++i) with_setting[i] = envp[i];
    with_setting[count] = const_cast<char*>(ostrel::kOpenMpSpinCountSetting);
    with_setting[count + 1] = nullptr;
    // The executable by its own path, not by /proc/self/exe: the kernel names
    // a process after the file it starts, and a process list or a search for
    // the program by name should find it under its name, not as "exe".
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return;
    path[length] = '\0';
    ::execve(path, argv, with_setting);
}

}  // namespace

extern "C" __attribute__((section(".preinit_array"), used)) void (*const ostrel_openmp_wait_policy)(
    int, char**, char**) = &choose_openmp_wait_policy;
