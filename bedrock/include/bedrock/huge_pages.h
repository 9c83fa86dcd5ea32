// Large scratch arrays (the tables of a bulk import, sort buffers): filled right after they are
// made and then read at random. Blocks of HUGE_BLOCK bytes and more are aligned to 2 MiB and
// advised for transparent huge pages, so that filling them takes far fewer page faults and reading
// them far fewer TLB misses where the kernel grants huge pages (where it does not, nothing changes).
// The memory still comes from malloc, so the process's allocation accounting sees it.
//
// Elements made without a value are default-initialised: trivial types are left unwritten, so a
// table resized with it is first touched by the workers that fill it, in parallel, instead of
// being zeroed page by page on one thread first. Give a value (resize(n, 0)) where zeros matter.
//
// Counting against the memory limit: bedrock keeps no limit of its own. The layer above that keeps
// one (the memory tracker) installs its charge and release functions once, with
// set_memory_accounting, and scratch memory that grows with the size of a job (an import's staged
// rows, its tables and groupings) is counted through them while it is held: a counted_vector's
// blocks from before their allocation to their release, other holdings with charge_memory and
// release_memory. A charge the limit refuses throws std::bad_alloc before anything is allocated.
// Until functions are installed nothing is counted. big_vector is not counted (its users that hold
// memory against the limit count it themselves).
//
// Thread-safety: stateless but for the installed functions (set once, before use); allocate, free,
// charge and release from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "bedrock/records/visibility.h"

namespace vorn::graph {

inline constexpr size_t HUGE_BLOCK = size_t{4} << 20;

// At least `bytes` bytes (throws std::bad_alloc); free with huge_page_free and the same size.
BEDROCK_API void* huge_page_alloc(size_t bytes);
BEDROCK_API void huge_page_free(void* p, size_t bytes) noexcept;
// Advises the whole huge pages inside [p, p + bytes) for transparent huge pages when the range
// spans at least HUGE_BLOCK bytes: for a block someone else allocated (a std::vector's storage),
// called after it is allocated and before it is first written. Refusals are ignored.
BEDROCK_API void advise_huge_pages(void* p, size_t bytes) noexcept;

// charge(bytes) throws std::bad_alloc when the limit refuses the bytes (and counts nothing then);
// release(bytes) gives back bytes charged before.
using charge_fn = void (*)(uint64_t bytes);
using release_fn = void (*)(uint64_t bytes) noexcept;
BEDROCK_API void set_memory_accounting(charge_fn charge, release_fn release) noexcept;
// Through the installed functions (nothing when none are installed).
BEDROCK_API void charge_memory(uint64_t bytes);
BEDROCK_API void release_memory(uint64_t bytes) noexcept;

// Counted: blocks are charged (charge_memory) before they are allocated and released after they
// are freed.
template <class T, bool Counted = false>
struct huge_page_allocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = huge_page_allocator<U, Counted>;
  };
  huge_page_allocator() noexcept = default;
  template <class U>
  huge_page_allocator(const huge_page_allocator<U, Counted>&) noexcept {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    if constexpr (Counted) {
      charge_memory(n * sizeof(T));
      try {
        return static_cast<T*>(huge_page_alloc(n * sizeof(T)));
      } catch (...) {
        release_memory(n * sizeof(T));
        throw;
      }
    } else {
      return static_cast<T*>(huge_page_alloc(n * sizeof(T)));
    }
  }
  void deallocate(T* p, size_t n) noexcept {
    huge_page_free(p, n * sizeof(T));
    if constexpr (Counted) release_memory(n * sizeof(T));
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    if constexpr (sizeof...(A) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
  }
  template <class U>
  bool operator==(const huge_page_allocator<U, Counted>&) const noexcept {
    return true;
  }
};

template <class T>
using big_vector = std::vector<T, huge_page_allocator<T>>;
// A big_vector whose blocks are counted against the memory limit.
template <class T>
using counted_vector = std::vector<T, huge_page_allocator<T, true>>;

}  // namespace vorn::graph
