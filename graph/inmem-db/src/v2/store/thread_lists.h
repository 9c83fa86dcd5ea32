// Per-worker lists of the parallel table passes: each worker appends to its own list in
// thread-specific storage, and the lists are merged after the loop by moving whole vectors.
// Included by the .cpp files of the passes only (it pulls in oneTBB's thread-specific storage).
#pragma once
#include <vector>

#include <oneapi/tbb/cache_aligned_allocator.h>
#include <oneapi/tbb/enumerable_thread_specific.h>

namespace vorn::graph::memdb::v2::utils {

template <class T>
using thread_lists = tbb::enumerable_thread_specific<T, tbb::cache_aligned_allocator<T>,
                                                     tbb::ets_key_per_instance>;

// Makes `out` hold one inner vector per thread-specific instance, in the instances' order, moving
// each non-empty instance into its place (an empty one leaves its inner vector as it was).
template <class T>
void move_sub_elements(thread_lists<T>& lists, std::vector<T>& out) {
  out.resize(lists.size());
  size_t j = 0;
  for (auto& l : lists) {
    if (!l.empty()) {
      T moved = std::move(l);
      out[j].swap(moved);
    }
    ++j;
  }
}

}  // namespace vorn::graph::memdb::v2::utils
