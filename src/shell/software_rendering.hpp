#pragma once
// How the window draws when there is no graphics processor: the software
// rasteriser works in the thread that draws (see software_rendering.cpp).

namespace ostrel::shell {

// The environment setting that keeps the software rasteriser from starting
// threads of its own, when the user has not chosen.
inline constexpr char kSoftwareRasterizerThreads[] = "LP_NUM_THREADS";

// Sets it to 0 unless the environment already has it. Call before GTK and
// the web view start (they read it when they create a drawing context, and
// the web view's processes inherit the environment), while the program has
// no other thread.
void keep_software_rendering_in_one_thread();

}  // namespace ostrel::shell
