#include "logview/LargeTextAllocator.h"

#include <sys/mman.h>

#include <cstdint>

void* AllocateLargeText(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  // Only a request: where large pages are off or none is free, small pages serve.
  madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

void DeallocateLargeText(void* p, std::size_t bytes) noexcept { munmap(p, bytes); }
