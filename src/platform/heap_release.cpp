/*
 * Fixes glibc's mmap threshold once per process and trims free heap pages; on other C libraries
 * both calls do nothing.
 */
#include "platform/heap_release.hpp"

#include <malloc.h>

#include <mutex>

namespace ostrel::platform {

void keep_large_blocks_mapped() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 128 * 1024); });
#endif
}

void release_free_heap_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace ostrel::platform
