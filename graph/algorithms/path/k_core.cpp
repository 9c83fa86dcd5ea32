#include "graph/algorithms/path/k_core.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/algorithms/base/request_clock.h"

namespace vorn::graph::algorithms::path {

void k_core_nodes(const adj_rows& rows, uint32_t k, std::vector<uint32_t>& out, const request_clock* clock) {
  const uint32_t n = static_cast<uint32_t>(rows.size());
  out.clear();
  if (n == 0) return;
  std::vector<uint32_t> count(n);
  // Every node is queued at most once: the waves are consecutive runs of one array.
  std::vector<uint32_t> queue(n);
  std::atomic<size_t> tail{0};

  // Appends a worker's found ids to the queue with one reservation.
  const auto flush = [&](std::vector<uint32_t>& found) {
    if (found.empty()) return;
    const size_t at = tail.fetch_add(found.size(), std::memory_order_relaxed);
    std::memcpy(queue.data() + at, found.data(), found.size() * sizeof(uint32_t));
    found.clear();
  };
  tbb::enumerable_thread_specific<std::vector<uint32_t>> local;

  if (clock) clock->check();
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 4096), [&](const tbb::blocked_range<uint32_t>& r) {
    std::vector<uint32_t>& found = local.local();
    for (uint32_t v = r.begin(); v != r.end(); ++v) {
      count[v] = static_cast<uint32_t>(rows[v].size());
      if (count[v] < k) found.push_back(v);
    }
    flush(found);
  });

  size_t head = 0;
  while (head < tail.load()) {
    if (clock) clock->check();
    const size_t end = tail.load();
    tbb::parallel_for(tbb::blocked_range<size_t>(head, end, 64), [&](const tbb::blocked_range<size_t>& r) {
      std::vector<uint32_t>& found = local.local();
      for (size_t q = r.begin(); q != r.end(); ++q) {
        const uint32_t v = queue[q];
        for (const uint32_t e : rows[v]) {
          const uint32_t u = e & kIdMask;
          if (u == v) continue;
          std::atomic_ref<uint32_t> c(count[u]);
          if (c.load(std::memory_order_relaxed) < k) continue;  // already dropped
          if (c.fetch_sub(1, std::memory_order_relaxed) == k) found.push_back(u);
        }
      }
      flush(found);
    });
    head = end;
  }
  for (uint32_t v = 0; v < n; ++v)
    if (count[v] >= k) out.push_back(v);
}

void k_core_passes(const adj_rows& rows, uint32_t k, std::vector<uint32_t>& out) {
  const uint32_t n = static_cast<uint32_t>(rows.size());
  std::vector<uint8_t> alive(n, 1), next(n);
  for (bool dropped = true; dropped;) {
    dropped = false;
    for (uint32_t v = 0; v < n; ++v) {
      next[v] = 0;
      if (!alive[v]) continue;
      uint64_t degree = 0;
      for (const uint32_t e : rows[v]) degree += alive[e & kIdMask];
      if (degree < k) dropped = true;
      else next[v] = 1;
    }
    alive.swap(next);
  }
  out.clear();
  for (uint32_t v = 0; v < n; ++v)
    if (alive[v]) out.push_back(v);
}

std::vector<uint32_t> core_numbers_serial(const adj_rows& rows) {
  const uint32_t n = static_cast<uint32_t>(rows.size());
  std::vector<uint32_t> degree(n), bin, pos(n), order(n);
  uint32_t top = 0;
  for (uint32_t v = 0; v < n; ++v) top = std::max(top, degree[v] = static_cast<uint32_t>(rows[v].size()));
  bin.assign(size_t{top} + 1, 0);
  for (uint32_t v = 0; v < n; ++v) ++bin[degree[v]];
  uint32_t start = 0;
  for (uint32_t d = 0; d <= top; ++d) {
    const uint32_t c = bin[d];
    bin[d] = start;
    start += c;
  }
  for (uint32_t v = 0; v < n; ++v) {
    pos[v] = bin[degree[v]]++;
    order[pos[v]] = v;
  }
  for (uint32_t d = top; d > 0; --d) bin[d] = bin[d - 1];
  bin[0] = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t v = order[i];
    for (const uint32_t e : rows[v]) {
      const uint32_t u = e & kIdMask;
      if (u == v || degree[u] <= degree[v]) continue;
      // Move u to the front of its bin, then shrink the bin by one.
      const uint32_t du = degree[u], pu = pos[u], pw = bin[du], w = order[pw];
      if (u != w) {
        order[pu] = w;
        pos[w] = pu;
        order[pw] = u;
        pos[u] = pw;
      }
      ++bin[du];
      --degree[u];
    }
  }
  return degree;
}

void k_core(memdb::graph_data_interface2* graph, uint32_t k, std::vector<uint32_t>& out) {
  const adj_rows& rows = graph_access(graph).adjacency_rows();
  const request_clock clock;
  k_core_nodes(rows, k, out, &clock);
}

}  // namespace vorn::graph::algorithms::path
