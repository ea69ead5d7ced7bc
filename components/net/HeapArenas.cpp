#include "net/HeapArenas.h"

#include <mutex>  // first: a standard header says whether the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

#if defined(__GLIBC__)
// Set during static initialisation, while the process has one thread.
const bool bounded = mallopt(M_ARENA_MAX, static_cast<int>(kHeapArenas)) == 1;
#else
const bool bounded = false;
#endif

}  // namespace

bool HeapArenasBounded() noexcept { return bounded; }
