#pragma once

#include <cstddef>

// How many heaps the C library's allocator may make for the process's threads. glibc makes
// one for each thread that allocates while the others are busy, up to eight per core,
// and each reserves 64 MiB of address space: on a machine with many cores, sixty
// connections would reserve gigabytes, which a limit on address space refuses. So many
// are ample for any number of cores: a heap serves every thread that finds it free.
inline constexpr std::size_t kHeapArenas = 8;

// True when the process's heaps are bounded to kHeapArenas. It is done as the program
// starts, before any thread could have made a heap of its own: glibc fixes the bound once
// it has made its ninth heap. False where the C library has no such bound (not glibc).
bool HeapArenasBounded() noexcept;

// The heaps that the C library's allocator has made for the process so far, as glibc's
// malloc_info lists them; -1 where that cannot be told.
int HeapCount() noexcept;
