// The label choice of both label propagations (lpa_sync.h, lpa_semi_sync.h): the most frequent label
// of a list, the smallest of equally frequent ones, or the current label when the list is empty.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

namespace vorn::graph::algorithms::community {

// Sorts labels in place.
inline uint32_t most_frequent_label(std::vector<uint32_t>& labels, uint32_t current) {
  if (labels.empty()) return current;
  std::sort(labels.begin(), labels.end());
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

}  // namespace vorn::graph::algorithms::community
