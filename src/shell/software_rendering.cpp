// Without a graphics processor (a virtual machine, a remote desktop, Xvfb)
// GTK and the web view draw through Mesa's software rasteriser, which by
// default starts a thread per core and hands each drawing to all of them.
// The window is small and most of its updates change a few pixels (a
// spinner's step, the session clock), so waking eight threads per update
// costs more than the drawing: measured under Xvfb over 15 s per screen in
// the same run (bench/page, bench_page_idle, release build), the process
// tree used 14.7 % of a core on the connecting spinner and 25.5 % on the
// listening indicator with the rasteriser's eight threads, 12.5 % and 15.6 %
// without them; the screens that do not change stayed under 1 % either way.
// On a busy machine there are also eight fewer threads to wake for every
// update. With a graphics processor the setting is not read.

#include "shell/software_rendering.hpp"

#include <cstdlib>

namespace ostrel::shell {

void keep_software_rendering_in_one_thread() {
    // A value the user set stands (setenv does not overwrite it).
    ::setenv(kSoftwareRasterizerThreads, "0", 0);
}

}  // namespace ostrel::shell
