/*
 * Reads this process's memory figures and thread count from /proc/self/status, asks the allocator
 * how much heap is live, and waits for the thread count to stop changing. settled_thread_count
 * samples every 50 ms and returns once the count has held for 500 ms or a stretched ten-second
 * deadline passes.
 */
#include "support/process_memory.hpp"

#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/patience.hpp"

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace ostrel::testing {

ProcessMemory process_memory() {
    ProcessMemory memory;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t value = 0;
        // A line whose value is no number leaves value at 0. The status file reports kB, so
        // "VmRSS: 2048 kB" gives 2097152 bytes.
        fields >> name >> value;
        if (name == "VmRSS:") memory.resident = value * 1024;
        if (name == "RssAnon:") memory.anonymous = value * 1024;
        if (name == "Threads:") memory.threads = static_cast<int>(value);
    }
    return memory;
}

std::uint64_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 heap = ::mallinfo2();
    // Bytes in use in ordinary chunks plus bytes in mmapped chunks.
    return heap.uordblks + heap.hblkhd;
#endif
}

int settled_thread_count() {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + patient(10s);
    int count = process_memory().threads;
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        const int now = process_memory().threads;
        // Any change restarts the quiet period.
        if (now != count) {
            count = now;
            since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - since >= 500ms) {
            break;
        }
    }
    return count;
}

}  // namespace ostrel::testing
