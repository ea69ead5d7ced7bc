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

void PrefaultText(void* p, std::size_t bytes) noexcept {
#if defined(MADV_POPULATE_WRITE)
  const std::uintptr_t page = 4096;
  const auto start = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
  // Only a help: an older system refuses, and the pages are mapped as they are touched.
  if (start < end) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}
