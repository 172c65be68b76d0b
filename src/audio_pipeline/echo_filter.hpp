#pragma once
// Recognising a microphone line that only repeats what the other side said
// (the speakers' sound picked up by the microphone).

#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// A final system line, kept for the echo test.
struct RecentSystemLine {
    std::chrono::steady_clock::time_point at;  // when it was emitted
    std::string text;
};

inline constexpr float kEchoWordShare = 0.6f;
inline constexpr std::size_t kEchoExactWords = 2;

// The words of a line: the longest runs of Unicode letters and digits
// (alphabetic or numeric characters), each lower-cased.
std::vector<std::string> split_words(std::string_view line);

// Whether the microphone line repeats one of the remembered system lines.
bool is_echo(std::string_view mic_line, const std::deque<RecentSystemLine>& echo_memory);

}  // namespace ostrel
