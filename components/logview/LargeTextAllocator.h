#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

// Maps `bytes` of memory of its own, asking for large pages; throws std::bad_alloc.
void* AllocateLargeText(std::size_t bytes);
void DeallocateLargeText(void* p, std::size_t bytes) noexcept;

// An allocator for the text of a line store's blocks. A block that holds a long line is
// megabytes of memory the GUI thread fills at once; from the system in small pages, that
// costs a page fault every 4 KiB, tens of milliseconds for a line of a few MiB, and the
// window waits meanwhile. Such blocks are asked for in large pages where the system offers
// them on request; everything smaller comes from the usual heap.
template <typename T>
class TLargeTextAllocator {
 public:
  using value_type = T;

  TLargeTextAllocator() = default;
  template <typename U>
  TLargeTextAllocator(const TLargeTextAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n * sizeof(T) < kLargeBytes) return std::allocator<T>().allocate(n);
    return static_cast<T*>(AllocateLargeText(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) < kLargeBytes) return std::allocator<T>().deallocate(p, n);
    DeallocateLargeText(p, n * sizeof(T));
  }

  // Text is written over at once: a vector resized to take it leaves it as it is, rather
  // than write every unit twice.
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... TArgs>
  void construct(U* p, TArgs&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<TArgs>(args)...);
  }

  friend bool operator==(const TLargeTextAllocator&, const TLargeTextAllocator&) { return true; }

 private:
  // The size of one large page on common machines: below it, large pages cannot help.
  static constexpr std::size_t kLargeBytes = std::size_t{2} << 20;
};
