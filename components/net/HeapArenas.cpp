#include "net/HeapArenas.h"

#include <mutex>  // first: a standard header says whether the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

int HeapCount() noexcept {
#if defined(__GLIBC__)
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return -1;
  const bool told = malloc_info(0, out) == 0;
  std::fclose(out);
  int heaps = 0;
  for (const char* at = text; at != nullptr && (at = std::strstr(at, "<heap nr=")) != nullptr;
       ++at) {
    ++heaps;
  }
  std::free(text);
  return told ? heaps : -1;
#else
  return -1;
#endif
}
