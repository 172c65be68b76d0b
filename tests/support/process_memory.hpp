#pragma once
// The memory and thread count of this process.

#include <cstdint>

namespace ostrel::testing {

struct ProcessMemory {
    std::uint64_t resident = 0;   // bytes (VmRSS)
    std::uint64_t anonymous = 0;  // bytes of resident anonymous memory (RssAnon)
    int threads = 0;
};

// As the kernel reports it in /proc/self/status; zeros when it cannot be read.
ProcessMemory process_memory();

// Bytes the allocator has handed out and not got back: glibc's count, or
// AddressSanitizer's when it replaces the allocator.
std::uint64_t heap_in_use();

// The thread count once it has stayed the same for half a second (threads
// that are ending leave on their own time), or after ten seconds.
int settled_thread_count();

}  // namespace ostrel::testing
