// The label choice of both label propagations (lpa_sync.h, lpa_semi_sync.h): the most frequent label
// of a list, the smallest of equally frequent ones, or the current label when the list is empty.
//
// most_frequent_label is the plain form (sort, then count runs), used by the serial verifiers.
// label_tally gives the same answer without sorting long lists: it counts each label in an array
// indexed by label, so a hub's list costs one pass instead of a sort. One tally per worker.
//
// label_scratch is what one worker of a run needs: the list of received labels and a tally. A run
// keeps one per worker (label_scratches) and drops them when it ends, so the tallies' arrays do not
// outlive the run.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include <oneapi/tbb/enumerable_thread_specific.h>

namespace vorn::graph::algorithms::community {

// Sorts labels in place. Short lists (a row's worth of labels, a few dozen at most) are sorted by
// insertion, in place, without the general sort's set-up; one or two labels need no sort (of two
// different ones, both count once and the smaller wins).
inline uint32_t most_frequent_label(uint32_t* a, size_t size, uint32_t current) {
  if (size == 0) return current;
  if (size == 1) return a[0];
  if (size == 2) return std::min(a[0], a[1]);
  constexpr size_t kShort = 32;
  if (size <= kShort) {
    for (size_t i = 1; i < size; ++i) {
      const uint32_t x = a[i];
      size_t j = i;
      for (; j > 0 && a[j - 1] > x; --j) a[j] = a[j - 1];
      a[j] = x;
    }
  } else {
    std::sort(a, a + size);
  }
  uint32_t best = a[0];
  size_t best_count = 0;
  for (size_t i = 0; i < size;) {
    size_t j = i + 1;
    while (j < size && a[j] == a[i]) ++j;
    if (j - i > best_count) {
      best_count = j - i;
      best = a[i];
    }
    i = j;
  }
  return best;
}

inline uint32_t most_frequent_label(std::vector<uint32_t>& labels, uint32_t current) {
  return most_frequent_label(labels.data(), labels.size(), current);
}

class label_tally {
 public:
  // The same answer as most_frequent_label; labels may be reordered. Lists longer than a short
  // row are counted in counts_ (indexed by label, all zero between calls).
  uint32_t most_frequent(uint32_t* labels, size_t size, uint32_t current) {
    if (size <= kCounted) return most_frequent_label(labels, size, current);
    const uint32_t top = *std::max_element(labels, labels + size);
    if (counts_.size() <= top) counts_.resize(size_t{top} + 1, 0);
    return counted(labels, size);
  }
  // The same for labels all below `bound`, with the counts sized for them once: a long list is not
  // scanned for its largest label first.
  uint32_t most_frequent_below(uint32_t bound, uint32_t* labels, size_t size, uint32_t current) {
    if (size <= kCounted) return most_frequent_label(labels, size, current);
    if (counts_.size() < bound) counts_.resize(bound, 0);
    return counted(labels, size);
  }
  uint32_t most_frequent(std::vector<uint32_t>& labels, uint32_t current) {
    return most_frequent(labels.data(), labels.size(), current);
  }

 private:
  static constexpr size_t kCounted = 64;

  uint32_t counted(const uint32_t* labels, size_t size) {
    // A label that reaches the leading count takes the lead when it is smaller, and any label
    // that passes it takes the lead: at the end the lead has the largest count and is the smallest
    // label with that count.
    uint32_t best = labels[0], best_count = 0;
    for (size_t k = 0; k < size; ++k) {
      const uint32_t l = labels[k];
      const uint32_t c = ++counts_[l];
      if (c > best_count || (c == best_count && l < best)) {
        best_count = c;
        best = l;
      }
    }
    for (size_t k = 0; k < size; ++k) counts_[labels[k]] = 0;
    return best;
  }

  std::vector<uint32_t> counts_;
};

struct label_scratch {
  std::vector<uint32_t> labels;
  label_tally tally;
};
// Keyed per instance: a worker finds its scratch through one thread-specific key, not a search.
using label_scratches = tbb::enumerable_thread_specific<label_scratch, tbb::cache_aligned_allocator<label_scratch>,
                                                        tbb::ets_key_per_instance>;

}  // namespace vorn::graph::algorithms::community
