// Memory for large arrays and arenas: blocks that the kernel may back with 2 MiB
// pages. A report of a million cases fills tens of megabytes; touched 4 KiB at a time, each page
// costs a fault, and on virtual machines those faults were a third of the time spent reading
// such a report.
#pragma once

#include <cstddef>
#include <memory>

namespace base {

// Allocations of at least this many bytes are large.
inline constexpr size_t kLargeAllocFrom = size_t{4} << 20;

// A block of at least `bytes` bytes (kLargeAllocFrom or more), aligned to 2 MiB and advised for
// huge pages where the kernel offers them. Throws std::bad_alloc when the system has no memory,
// as operator new does.
void* AllocateLarge(size_t bytes);
// Frees a block of AllocateLarge with the same size.
void FreeLarge(void* p, size_t bytes);

// A standard allocator that takes large arrays from AllocateLarge and small ones from the heap.
template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) {}  // NOLINT: converting, as allocators are
  T* allocate(size_t n) {
    if (n * sizeof(T) < kLargeAllocFrom) return std::allocator<T>().allocate(n);
    return static_cast<T*>(AllocateLarge(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kLargeAllocFrom) return std::allocator<T>().deallocate(p, n);
    FreeLarge(p, n * sizeof(T));
  }
  template <typename U>
  bool operator==(const LargeAllocator<U>&) const {
    return true;
  }
};

}  // namespace base
