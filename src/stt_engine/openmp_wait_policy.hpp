#pragma once
// The OpenMP runtime's waiting that every program linking the core library
// starts with (see openmp_wait_policy.cpp for why and how).

namespace ostrel {

// The spins before a thread that waits at a barrier sleeps, as the runtime
// reads it from the environment, when the user has not chosen.
inline constexpr char kOpenMpSpinCountSetting[] = "GOMP_SPINCOUNT=1000";

}  // namespace ostrel
