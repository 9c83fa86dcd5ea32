// Large scratch arrays (the tables of a bulk import, sort buffers): filled right after they are
// made and then read at random. Blocks of HUGE_BLOCK bytes and more are aligned to 2 MiB and
// advised for transparent huge pages, so that filling them takes far fewer page faults and reading
// them far fewer TLB misses where the kernel grants huge pages (where it does not, nothing changes).
// The memory still comes from malloc, so the process's allocation accounting sees it.
//
// Thread-safety: stateless; allocate and free from any thread.
#pragma once
#include <cstddef>
#include <new>
#include <vector>

namespace vorn::graph::mem {

inline constexpr size_t HUGE_BLOCK = size_t{4} << 20;

// At least `bytes` bytes (throws std::bad_alloc); free with huge_page_free.
void* huge_page_alloc(size_t bytes);
void huge_page_free(void* p) noexcept;

template <class T>
struct huge_page_allocator {
  using value_type = T;
  huge_page_allocator() noexcept = default;
  template <class U>
  huge_page_allocator(const huge_page_allocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(huge_page_alloc(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) noexcept { huge_page_free(p); }
  template <class U>
  bool operator==(const huge_page_allocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using big_vector = std::vector<T, huge_page_allocator<T>>;

}  // namespace vorn::graph::mem
