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
// insertion, in place, without the general sort's set-up.
inline uint32_t most_frequent_label(std::vector<uint32_t>& labels, uint32_t current) {
  if (labels.empty()) return current;
  constexpr size_t kShort = 32;
  if (labels.size() <= kShort) {
    uint32_t* a = labels.data();
    for (size_t i = 1; i < labels.size(); ++i) {
      const uint32_t x = a[i];
      size_t j = i;
      for (; j > 0 && a[j - 1] > x; --j) a[j] = a[j - 1];
      a[j] = x;
    }
  } else {
    std::sort(labels.begin(), labels.end());
  }
  uint32_t best = labels[0];
  size_t best_count = 0;
  for (size_t i = 0; i < labels.size();) {
    size_t j = i + 1;
    while (j < labels.size() && labels[j] == labels[i]) ++j;
    if (j - i > best_count) {
      best_count = j - i;
      best = labels[i];
    }
    i = j;
  }
  return best;
}

class label_tally {
 public:
  // The same answer as most_frequent_label; labels may be reordered. Lists longer than a short
  // row are counted in counts_ (indexed by label, all zero between calls).
  uint32_t most_frequent(std::vector<uint32_t>& labels, uint32_t current) {
    constexpr size_t kCounted = 64;
    if (labels.size() <= kCounted) return most_frequent_label(labels, current);
    const uint32_t top = *std::max_element(labels.begin(), labels.end());
    if (counts_.size() <= top) counts_.resize(size_t{top} + 1, 0);
    // A label that reaches the leading count takes the lead when it is smaller, and any label
    // that passes it takes the lead: at the end the lead has the largest count and is the smallest
    // label with that count.
    uint32_t best = labels[0], best_count = 0;
    for (const uint32_t l : labels) {
      const uint32_t c = ++counts_[l];
      if (c > best_count || (c == best_count && l < best)) {
        best_count = c;
        best = l;
      }
    }
    for (const uint32_t l : labels) counts_[l] = 0;
    return best;
  }

 private:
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
