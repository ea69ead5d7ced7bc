// Freed memory handed back to the system: what a crowd of connections held does not stay
// with the server after it has gone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "net/MemoryRelease.h"

namespace {

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

TEST(ReleaseFreedMemory, HandsBackFreedPiecesThatLiveBlocksPinInTheHeap) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed memory by design";
#endif
  // As a crowd of connections leaves them: 64 KiB pieces of what peers sent, each
  // followed by a small block that outlives it, so that no freed piece is at the top of
  // the heap, where the allocator would hand it back by itself.
  constexpr std::size_t kPieces = 3000, kPiece = 64 * 1024;
  std::vector<void*> pieces, small;
  for (std::size_t i = 0; i < kPieces; ++i) {
    pieces.push_back(std::malloc(kPiece));
    std::memset(pieces.back(), 'x', kPiece);  // resident
    small.push_back(std::malloc(64));
  }
  for (void* piece : pieces) std::free(piece);
  const std::size_t before = ResidentBytes();
  ReleaseFreedMemory();
  const std::size_t after = ResidentBytes();
  for (void* block : small) std::free(block);
  const double handedBack = (double(before) - double(after)) / (1024 * 1024);
  std::cout << "handed back " << handedBack << " MiB of " << kPieces * kPiece / (1024 * 1024)
            << " MiB freed\n";
  EXPECT_GT(handedBack, 0.8 * kPieces * kPiece / (1024 * 1024));
}

}  // namespace
