// Sorting a table whose order is mostly given: rows read in one key order and written under keys
// that keep it but for the order inside small groups (a pair's edges, numbered anew). Where the
// table is already ordered by the coarser key, only each group of rows equal under it is sorted;
// otherwise the whole table is sorted in parallel.
//
// Thread-safety: runs on the task pool; the caller's table is only touched by this call.
#pragma once
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

namespace vorn::graph {

// Sorts [begin, end) by less. group_less is a coarser order that less refines (group_less(a, b)
// implies less(a, b)). The result is the same as tbb::parallel_sort's by less (for rows equal under
// less, in some order).
template <class It, class GroupLess, class Less>
void sort_in_groups(It begin, It end, GroupLess group_less, Less less) {
  const size_t n = static_cast<size_t>(end - begin);
  constexpr size_t kPiece = size_t{1} << 14;
  if (n < 2) return;
  const size_t pieces = (n + kPiece - 1) / kPiece;
  // Each piece finds its first group start (read only) and whether the table is in group order.
  std::vector<size_t> first(pieces + 1, n);
  std::atomic<bool> unordered{false};
  tbb::parallel_for(size_t{0}, pieces, [&](size_t p) {
    const size_t b = p * kPiece, e = std::min(n, b + kPiece);
    size_t start = n;
    for (size_t j = b; j < e; ++j) {
      if (j == 0) {
        start = 0;
        continue;
      }
      if (group_less(begin[j], begin[j - 1])) {
        unordered.store(true, std::memory_order_relaxed);
        return;
      }
      if (start == n && group_less(begin[j - 1], begin[j])) start = j;
    }
    first[p] = start;
  });
  if (unordered.load()) {
    tbb::parallel_sort(begin, end, less);
    return;
  }
  // A piece with no group start lies inside a group that started before it.
  for (size_t p = pieces; p-- > 0;) first[p] = std::min(first[p], first[p + 1]);
  // Each piece sorts the groups that start in it (they may end in later pieces, never past the next
  // piece's first group start).
  tbb::parallel_for(size_t{0}, pieces, [&](size_t p) {
    for (size_t j = first[p], stop = first[p + 1]; j < stop;) {
      size_t e = j + 1;
      while (e < stop && !group_less(begin[e - 1], begin[e])) ++e;
      if (e - j > 1) std::sort(begin + j, begin + e, less);
      j = e;
    }
  });
}

}  // namespace vorn::graph
