// How the C library's allocator is set for this process: at the start of main, before
// any thread exists.
//
// The server is one process with some fifty threads (the I/O thread, 32 workers, the
// digest pool, the loops) and a small heap (about a megabyte live at play), which now
// and then makes a buffer of a few MB: a history segment read whole when it is
// compressed, a world file written or read. glibc's defaults suit neither:
//
// - Each thread that allocates gets an arena of its own (up to 8 per core), and every
//   arena keeps what its thread freed: fifty arenas of a few hundred KB, most of it free.
//   Two are enough here: the handlers spend their time on the world's lock and on the
//   disk, not in malloc.
// - The first large buffer freed raises the size above which buffers are mapped on
//   their own (and, with it, how much free memory an arena keeps) to that buffer's size,
//   so every later buffer of that size comes from an arena and stays resident after it
//   is freed: a soak's memory climbed by 8 MB at the third history segment. With the
//   threshold fixed, large buffers go back to the system when they are freed.
// - Each thread keeps a cache of small blocks it freed (up to 7 of each size to 1 KB,
//   some 240 KB a thread), filled a little more whenever a thread meets a new peak:
//   with fifty threads, resident memory crept up for as long as a soak ran. Only blocks
//   up to kMallocThreadCacheMax bytes are cached now, the common small strings and
//   nodes, which caps that at a few KB a thread.
//
// The first two are set with mallopt. The cache is a tunable that the dynamic loader
// reads before main runs, so the process starts itself again, once, with it added to
// GLIBC_TUNABLES (same process id, arguments and descriptors). A setting the
// environment already gives (MALLOC_ARENA_MAX, MALLOC_MMAP_THRESHOLD_, or any of the
// three in GLIBC_TUNABLES) is left as it says. Nothing changes with another C library
// or a sanitizer's allocator.
#pragma once
#include <cstddef>

namespace vrd::server {

inline constexpr int kMallocArenas = 2;
inline constexpr int kMallocMapThreshold = 128 * 1024;  // glibc's own starting value
inline constexpr size_t kMallocThreadCacheMax = 256;

void tuneAllocator();

}  // namespace vrd::server
