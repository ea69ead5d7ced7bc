// Counting replacements of the global operator new and delete. The array and nothrow
// forms reach these through the standard library's own definitions.
#include "HeapInUse.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> inUse{0};
// Each block starts with its size, padded so that what follows stays aligned.
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

std::size_t HeapInUse() noexcept { return inUse.load(); }

void* operator new(std::size_t size) {
  auto* block = static_cast<char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  inUse += size;
  return block + kHeader;
}

void operator delete(void* pointer) noexcept {
  if (pointer == nullptr) return;
  char* block = static_cast<char*>(pointer) - kHeader;
  inUse -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }
