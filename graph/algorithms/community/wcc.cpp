#include "graph/algorithms/community/wcc.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>

#include "bedrock/log.h"
#include "graph/algorithms/base/request_clock.h"

namespace vorn::graph::algorithms::community {

namespace {

constexpr const char* kWccLog = "graph/algorithms/community/wcc";
constexpr size_t kGrain = 1024;

using ref = std::atomic_ref<uint32_t>;

inline uint32_t load(uint32_t* comp, uint32_t i) { return ref(comp[i]).load(std::memory_order_relaxed); }

// Joins the trees of u and v, hanging the larger root under the smaller.
void link(uint32_t* comp, uint32_t u, uint32_t v) {
  uint32_t p1 = load(comp, u), p2 = load(comp, v);
  while (p1 != p2) {
    const uint32_t high = std::max(p1, p2), low = std::min(p1, p2);
    uint32_t p_high = load(comp, high);
    if (p_high == low) break;
    if (p_high == high && ref(comp[high]).compare_exchange_strong(p_high, low, std::memory_order_relaxed)) break;
    p1 = load(comp, load(comp, high));
    p2 = load(comp, low);
  }
}

void compress(uint32_t* comp, uint32_t n) {
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, kGrain), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t i = r.begin(); i != r.end(); ++i) {
      uint32_t c = load(comp, i);
      while (c != load(comp, c)) c = load(comp, c);
      ref(comp[i]).store(c, std::memory_order_relaxed);
    }
  });
}

// The most frequent root among a fixed sample of nodes.
uint32_t frequent_root(const uint32_t* comp, uint32_t n) {
  constexpr uint32_t kSamples = 1024;
  std::unordered_map<uint32_t, uint32_t> seen;
  uint64_t s = 0x2545f4914f6cdd1dull;
  for (uint32_t k = 0; k < kSamples; ++k) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    ++seen[comp[s % n]];
  }
  return std::max_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

}  // namespace

uint32_t wcc_labels(const adj_rows& rows, std::vector<uint32_t>& labels, const request_clock* clock) {
  const uint32_t n = static_cast<uint32_t>(rows.size());
  labels.resize(n);
  if (n == 0) return 0;
  const auto poll = [clock] {
    if (clock) clock->check();
  };
  uint32_t* comp = labels.data();
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 1 << 14), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t i = r.begin(); i != r.end(); ++i) comp[i] = i;
  });
  // Each node linked to its first kFirst neighbours in one pass (the links of two rounds make the
  // same trees whatever their order); every row lives in a block of its own, fetched kAhead nodes
  // before it is read.
  constexpr size_t kFirst = 2;
  constexpr uint32_t kAhead = 8;
  poll();
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, kGrain), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t u = r.begin(); u != r.end(); ++u) {
      if (u + kAhead < r.end()) __builtin_prefetch(rows[u + kAhead].data());
      const std::vector<uint32_t>& row = rows[u];
      for (size_t k = 0; k < std::min(kFirst, row.size()); ++k) link(comp, u, row[k] & kIdMask);
    }
  });
  compress(comp, n);
  const uint32_t big = frequent_root(comp, n);
  poll();
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 256), [&](const tbb::blocked_range<uint32_t>& r) {
    for (uint32_t u = r.begin(); u != r.end(); ++u) {
      if (load(comp, u) == big) continue;
      const std::vector<uint32_t>& row = rows[u];
      for (size_t k = kFirst; k < row.size(); ++k) link(comp, u, row[k] & kIdMask);
    }
  });
  compress(comp, n);
  return tbb::parallel_reduce(
      tbb::blocked_range<uint32_t>(0, n, 1 << 14), uint32_t{0},
      [&](const tbb::blocked_range<uint32_t>& r, uint32_t c) {
        for (uint32_t i = r.begin(); i != r.end(); ++i) c += comp[i] == i;
        return c;
      },
      [](uint32_t a, uint32_t b) { return a + b; });
}

uint32_t wcc_labels_serial(const adj_rows& rows, std::vector<uint32_t>& labels) {
  const uint32_t n = static_cast<uint32_t>(rows.size());
  constexpr uint32_t kUnset = 0xffffffffu;
  labels.assign(n, kUnset);
  std::vector<uint32_t> queue;
  uint32_t count = 0;
  for (uint32_t s = 0; s < n; ++s) {
    if (labels[s] != kUnset) continue;
    ++count;
    labels[s] = s;
    queue.assign(1, s);
    for (size_t head = 0; head < queue.size(); ++head)
      for (const uint32_t e : rows[queue[head]]) {
        const uint32_t w = e & kIdMask;
        if (labels[w] == kUnset) {
          labels[w] = s;
          queue.push_back(w);
        }
      }
  }
  return count;
}

void wcc::compute_v2(memdb::graph_data_interface2* graph, std::vector<node_score<uint32_t>>& out, int& count) {
  const adj_rows& rows = graph_access(graph).adjacency_rows();
  std::vector<uint32_t> labels;
  const request_clock clock;
  const uint32_t c = wcc_labels(rows, labels, &clock);
  out.resize(labels.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, labels.size(), 4096), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t i = r.begin(); i != r.end(); ++i) out[i] = node_score<uint32_t>{static_cast<uint32_t>(i), labels[i]};
  });
  count = static_cast<int>(c);
}

void wcc::compute_v3(memdb::graph_data_interface2* graph, double& largest) {
  const graph_access g(graph);
  const adj_rows& rows = g.adjacency_rows();
  VORN_LOG(0, 2, kWccLog) << "node community cache start to create.";
  std::vector<uint32_t> labels;
  const request_clock clock;
  const uint32_t c = wcc_labels(rows, labels, &clock);
  std::vector<uint32_t> sizes(labels.size(), 0);
  uint32_t most = 0;
  for (const uint32_t l : labels) most = std::max(most, ++sizes[l]);
  VORN_LOG(0, 2, kWccLog) << "node community cache created finish.";
  VORN_LOG(0, 2, kWccLog) << "community number:" << c;
  std::vector<int>& cache = g.refresh_node_community();
  cache.assign(labels.begin(), labels.end());
  largest = most;
}

}  // namespace vorn::graph::algorithms::community
