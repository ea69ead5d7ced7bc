#include "net/MemoryRelease.h"

#include <mutex>  // first: a standard header says whether the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void ReleaseFreedMemory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}
