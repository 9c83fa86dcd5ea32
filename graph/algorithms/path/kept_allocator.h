// The allocator of the per-thread storage a path_scratch keeps between queries.
//
// tbb::enumerable_thread_specific puts its elements where its allocator says. TBB's default, the
// cache-aligned allocator, takes that memory from TBB's own malloc when the library is present, and
// leak checkers (LeakSanitizer, libFuzzer's per-input leak check) neither scan nor track it: the
// buffers of a worker kept for the next query (the scratches of path_search.cpp's pool) were then
// referenced from nowhere a checker looks, and reported as leaked. kept_allocator takes the same
// cache-line-aligned blocks from the ordinary heap, where every checker follows the pointers.
//
// Thread-safety: stateless; as the global operator new.
#pragma once
#include <cstddef>
#include <new>

namespace vorn::graph::algorithms::path {

template <class T>
struct kept_allocator {
  using value_type = T;
  // Two cache lines, as TBB pads per-thread elements: neighbours never share a line.
  static constexpr std::align_val_t alignment{128};

  kept_allocator() noexcept = default;
  template <class U>
  kept_allocator(const kept_allocator<U>&) noexcept {}

  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
  void deallocate(T* p, size_t) noexcept { ::operator delete(p, alignment); }

  template <class U>
  bool operator==(const kept_allocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const kept_allocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace vorn::graph::algorithms::path
