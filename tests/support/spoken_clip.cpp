/*
 * Turns text into a padded WAV clip by running two external tools in sequence.
 */
#include "support/spoken_clip.hpp"

#include "support/pulse_daemon.hpp"

namespace ostrel::test {

bool make_spoken_clip(const std::filesystem::path& folder, const std::string& text,
                      const std::filesystem::path& clip) {
    // The scratch name comes from the clip's stem; for example, "hello.wav" gives
    // "hello-spoken.wav".
    const auto spoken = folder / (clip.stem().string() + "-spoken.wav");
    // The && stops at the first failing tool, so sox does not run when speaking fails.
    return run_program({"espeak-ng", "-w", spoken.string(), text}) == 0 &&
           run_program({"sox", spoken.string(), clip.string(), "pad", "0.3", "1.5"}) == 0;
}

}  // namespace ostrel::test
