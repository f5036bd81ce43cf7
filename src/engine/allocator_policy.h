#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace velorune::engine {

// The process's allocator policy, set first thing in main() before any
// thread starts. Downloads and streams pass megabyte chunks between threads;
// with glibc's defaults each is memory mapped and unmapped again, and the
// page faults and TLB shootdowns of that churn halved the download rate.
// Chunks up to 4 MiB come from the arenas instead, and an arena keeps up to
// 32 MiB free at its top; the idle trim (core/util/idle_memory_trim.h) gives
// what stays behind back once the program is quiet.
inline void applyAllocatorPolicy()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif
}

} // namespace velorune::engine
