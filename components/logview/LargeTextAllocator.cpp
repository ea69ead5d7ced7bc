#include "logview/LargeTextAllocator.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

namespace {

// A few mappings let go of are kept for the next text of the same size: a flood of long
// lines makes and drops one a line, and a fresh mapping costs the window a page fault and
// the zeroing of every page, as much again as writing the text.
class TSpareMappings {
 public:
  static constexpr std::size_t kMost = 2;
  static constexpr std::size_t kLargestBytes = std::size_t{32} << 20;

  static TSpareMappings& Get() {
    static TSpareMappings spares;
    return spares;
  }

  // A kept mapping of exactly `bytes`, or nullptr.
  void* Take(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count_; ++i) {
      if (kept_[i].second != bytes) continue;
      void* p = kept_[i].first;
      kept_[i] = kept_[--count_];
      return p;
    }
    return nullptr;
  }

  // Keeps the mapping, in place of the oldest if need be; returns the one to unmap, if any.
  std::pair<void*, std::size_t> Keep(void* p, std::size_t bytes) {
    if (bytes > kLargestBytes) return {p, bytes};
    const std::lock_guard lock(mutex_);
    if (count_ < kMost) {
      kept_[count_++] = {p, bytes};
      return {nullptr, 0};
    }
    return std::exchange(kept_[next_++ % kMost], {p, bytes});
  }

 private:
  std::mutex mutex_;
  std::pair<void*, std::size_t> kept_[kMost];
  std::size_t count_ = 0;
  std::size_t next_ = 0;
};

}  // namespace

void* AllocateLargeText(std::size_t bytes) {
  if (void* kept = TSpareMappings::Get().Take(bytes)) return kept;
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  // Only a request: where large pages are off or none is free, small pages serve.
  madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

void DeallocateLargeText(void* p, std::size_t bytes) noexcept {
  const auto [unmap, size] = TSpareMappings::Get().Keep(p, bytes);
  if (unmap != nullptr) munmap(unmap, size);
}
