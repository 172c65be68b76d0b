#pragma once
// Spoken test audio made with espeak-ng and sox.

#include <filesystem>
#include <string>

namespace ostrel::test {

// Speaks text into clip (a WAV file) with 0.3 s of silence before it and
// 1.5 s after it, so that played into a sink it ends as an utterance while the
// sink still plays; scratch files go into folder. False when it cannot be made.
bool make_spoken_clip(const std::filesystem::path& folder, const std::string& text,
                      const std::filesystem::path& clip);

}  // namespace ostrel::test
