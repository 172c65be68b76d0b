#pragma once
// Handing memory that the program has freed back to the operating system.
//
// The C library's allocator keeps freed blocks for later use, in one pool
// (arena) per thread that allocated them. By default it also raises its
// threshold for mapping a large block on its own to the size of the largest
// mapped block freed so far (up to 32 MiB), and lets a pool keep twice that
// much free space at its end. A program that now and then frees a set of
// large buffers on a thread that then ends (a speech engine dropped at the end
// of a listening run) would keep tens of megabytes resident per pool.

namespace ostrel::platform {

// Fixes the threshold at the allocator's starting value (128 KiB): every
// larger block is mapped on its own and goes back to the system when it is
// freed, and a pool's free end is returned once it passes that size. Applies
// to the whole process; only the first call acts.
void keep_large_blocks_mapped();

// Returns the free pages inside every pool to the system. Safe from any
// thread at any time; takes a few milliseconds.
void release_free_heap_memory();

}  // namespace ostrel::platform
