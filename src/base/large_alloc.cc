#include "base/large_alloc.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace base {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t RoundUp(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* AllocateLarge(size_t bytes) {
  const size_t size = RoundUp(bytes);
  // Mapped with a huge page to spare, so that an aligned block can be cut out of it.
  void* mapped =
      ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  const size_t tail = start + kHugePage - aligned;
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // Only advice: where huge pages are off, the block is ordinary memory.
  (void)::madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

void FreeLarge(void* p, size_t bytes) {
  if (p != nullptr) ::munmap(p, RoundUp(bytes));
}

}  // namespace base
