// Ordering tables without a whole comparison sort.
// - sort_in_groups: a table whose order is mostly given: rows read in one key order and written
//   under keys that keep it but for the order inside small groups (a pair's edges, numbered anew).
//   Where the table is already ordered by the coarser key, only each group of rows equal under it
//   is sorted; otherwise the whole table is sorted in parallel.
// - group_by_key: entries grouped by a small integer key by counting, in their order within each
//   key (the result of a stable sort by the key).
//
// Thread-safety: runs on the task pool; the caller's table is only touched by this call.
#pragma once
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bedrock/huge_pages.h"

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

// The entries 0..m-1 grouped by key (key_of(k) < n), ascending within each key's run, each entry k
// as value_of(k): out[j] for j in [first[v], first[v+1]) are key v's; first has n + 1 entries.
// Each of a few slices of the entries counts its keys, and puts its entries after those of the
// slices before it, so the result is that of a stable sort by key without comparing; each slice
// reads its entries in order.
template <class KeyOf, class ValueOf, class Out>
void group_by_key(size_t m, size_t n, KeyOf key_of, ValueOf value_of, Out& out, std::vector<uint64_t>& first) {
  // A count per slice and key: a few per entry at most (more keys than entries take one slice).
  const size_t slices = std::clamp<size_t>(n == 0 ? 1 : m / n, 1, 8);
  const size_t per = (m + slices - 1) / slices;
  counted_vector<uint32_t> at(slices * n);  // slice s's count of key v at s * n + v, then its next place
  tbb::parallel_for(size_t{0}, slices, [&](size_t s) {
    uint32_t* count = at.data() + s * n;
    std::fill(count, count + n, 0u);
    for (size_t k = s * per, e = std::min(m, k + per); k < e; ++k) ++count[key_of(k)];
  });
  first.assign(n + 1, 0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1 << 14), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t v = r.begin(); v != r.end(); ++v)
      for (size_t s = 0; s < slices; ++s) first[v + 1] += at[s * n + v];
  });
  for (size_t v = 0; v < n; ++v) first[v + 1] += first[v];
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, 1 << 14), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t v = r.begin(); v != r.end(); ++v) {
      uint64_t next = first[v];
      for (size_t s = 0; s < slices; ++s) {
        const uint32_t c = at[s * n + v];
        at[s * n + v] = static_cast<uint32_t>(next);
        next += c;
      }
    }
  });
  out.resize(m);
  tbb::parallel_for(size_t{0}, slices, [&](size_t s) {
    uint32_t* next = at.data() + s * n;
    for (size_t k = s * per, e = std::min(m, k + per); k < e; ++k) out[next[key_of(k)]++] = value_of(k);
  });
}

}  // namespace vorn::graph
