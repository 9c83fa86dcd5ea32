#include "graph/algorithms/community/neighbour_lists.h"

#include <algorithm>
#include <atomic>
#include <numeric>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include "graph/algorithms/base/request_clock.h"

namespace vorn::graph::algorithms::community {

namespace {

// Folds the runs of the sorted ids[0 .. k) in place: ids[i] distinct, mult[i] its repeats; returns
// the distinct count.
uint32_t run_length_encode(uint32_t* ids, uint32_t* mult, uint32_t k) {
  uint32_t len = 0;
  for (uint32_t i = 0; i < k;) {
    uint32_t j = i;
    while (j < k && ids[j] == ids[i]) ++j;
    ids[len] = ids[i];
    mult[len] = j - i;
    ++len;
    i = j;
  }
  return len;
}

}  // namespace

neighbour_lists neighbour_lists::build(const adjacency_view& v, const type_filter& nodes, const type_filter& edges,
                                       const request_clock* clock) {
  const uint32_t n = v.node_count();
  neighbour_lists out;
  out.begin.assign(size_t{n} + 1, 0);
  out.length.assign(n, 0);
  out.accepted.assign(n, 0);
  for (uint32_t u = 0; u < n; ++u) {
    out.accepted[u] = nodes.accepts(v.node_type(u));
    out.begin[u + 1] = out.begin[u] + (out.accepted[u] ? v.degree(side_out, u) + v.degree(side_in, u) : 0);
  }
  out.ids.resize(out.begin[n]);
  out.mult.resize(out.begin[n]);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 256), [&](const tbb::blocked_range<uint32_t>& r) {
    if (clock) clock->check();
    for (uint32_t u = r.begin(); u != r.end(); ++u) {
      if (!out.accepted[u]) continue;
      uint32_t* slice = out.ids.data() + out.begin[u];
      uint32_t k = 0;
      v.for_each_entry(u, 2, [&](adjacency_side s, uint64_t e) {
        const uint32_t w = v.others(s)[e];
        if (w == u || w >= n || !edges.accepts(v.edge_types(s)[e]) || !nodes.accepts(v.node_type(w))) return;
        slice[k++] = w;
      });
      std::sort(slice, slice + k);
      out.length[u] = run_length_encode(slice, out.mult.data() + out.begin[u], k);
    }
  });
  return out;
}

neighbour_lists neighbour_lists::oriented(const request_clock* clock) const {
  const uint32_t n = node_count();
  const auto higher = [&](uint32_t a, uint32_t b) {  // rank(a) > rank(b)
    return length[a] != length[b] ? length[a] > length[b] : a > b;
  };
  neighbour_lists out;
  out.accepted = accepted;
  out.length.assign(n, 0);
  out.begin.assign(size_t{n} + 1, 0);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 1024), [&](const tbb::blocked_range<uint32_t>& r) {
    if (clock) clock->check();
    for (uint32_t u = r.begin(); u != r.end(); ++u) {
      uint32_t c = 0;
      for (uint64_t i = begin[u], e = begin[u] + length[u]; i < e; ++i) c += higher(ids[i], u);
      out.length[u] = c;
    }
  });
  for (uint32_t u = 0; u < n; ++u) out.begin[u + 1] = out.begin[u] + out.length[u];
  out.ids.resize(out.begin[n]);
  out.mult.resize(out.begin[n]);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 1024), [&](const tbb::blocked_range<uint32_t>& r) {
    if (clock) clock->check();
    for (uint32_t u = r.begin(); u != r.end(); ++u) {
      uint64_t at = out.begin[u];
      for (uint64_t i = begin[u], e = begin[u] + length[u]; i < e; ++i) {
        if (!higher(ids[i], u)) continue;
        out.ids[at] = ids[i];
        out.mult[at] = mult[i];
        ++at;
      }
    }
  });
  return out;
}

neighbour_lists neighbour_lists::ranked(const adjacency_view& v, const type_filter& nodes, const type_filter& edges,
                                        const request_clock* clock) {
  const auto poll = [clock] {
    if (clock) clock->check();
  };
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  const uint32_t n = v.node_count();
  // Phase 1: the ranking, by raw degree (both sides) of the accepted nodes, highest first.
  std::vector<uint64_t> degree(n);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, n, 4096), [&](const tbb::blocked_range<uint32_t>& r) {
    poll();
    for (uint32_t u = r.begin(); u != r.end(); ++u)
      degree[u] = nodes.accepts(v.node_type(u)) ? v.degree(side_out, u) + v.degree(side_in, u) : 0;
  });
  std::vector<uint32_t> order;
  order.reserve(n);
  for (uint32_t u = 0; u < n; ++u)
    if (degree[u]) order.push_back(u);
  poll();
  tbb::parallel_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return degree[a] != degree[b] ? degree[a] > degree[b] : a < b;
  });
  poll();
  const uint32_t m = static_cast<uint32_t>(order.size());
  std::vector<uint32_t> number(n, kNone);
  tbb::parallel_for(uint32_t{0}, m, [&](uint32_t p) { number[order[p]] = p; });

  // The numbers of p's accepted neighbours of smaller number, through fn (repeats for parallel edges).
  const auto each_higher = [&](uint32_t p, auto&& fn) {
    const uint32_t u = order[p];
    v.for_each_entry(u, 2, [&](adjacency_side s, uint64_t e) {
      const uint32_t w = v.others(s)[e];
      if (w >= n || !edges.accepts(v.edge_types(s)[e])) return;
      const uint32_t q = number[w];  // kNone for a node not accepted; never smaller than p for u itself
      if (q < p) fn(q);
    });
  };
  // Phase 2: sizes, so the lists are packed.
  neighbour_lists out;
  out.length.assign(m, 0);
  out.begin.assign(size_t{m} + 1, 0);
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, m, 1024), [&](const tbb::blocked_range<uint32_t>& r) {
    poll();
    for (uint32_t p = r.begin(); p != r.end(); ++p) {
      uint64_t c = 0;
      each_higher(p, [&](uint32_t) { ++c; });
      out.begin[p + 1] = c;
    }
  });
  for (uint32_t p = 0; p < m; ++p) out.begin[p + 1] += out.begin[p];
  out.ids.resize(out.begin[m]);
  // Phase 3: gather and sort each list in its own slice, noting whether any holds a number twice.
  std::atomic<bool> repeats{false};
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0, m, 256), [&](const tbb::blocked_range<uint32_t>& r) {
    poll();
    bool seen = false;
    for (uint32_t p = r.begin(); p != r.end(); ++p) {
      uint32_t* slice = out.ids.data() + out.begin[p];
      uint32_t k = 0;
      each_higher(p, [&](uint32_t q) { slice[k++] = q; });
      std::sort(slice, slice + k);
      out.length[p] = k;
      if (!seen) seen = std::adjacent_find(slice, slice + k) != slice + k;
    }
    if (seen) repeats.store(true, std::memory_order_relaxed);
  });
  // Parallel or reciprocal edges: the repeats folded into multiplicities, list by list in place.
  if (repeats.load()) {
    out.mult.resize(out.begin[m]);
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, m, 256), [&](const tbb::blocked_range<uint32_t>& r) {
      for (uint32_t p = r.begin(); p != r.end(); ++p)
        out.length[p] = run_length_encode(out.ids.data() + out.begin[p], out.mult.data() + out.begin[p], out.length[p]);
    });
  }
  return out;
}

}  // namespace vorn::graph::algorithms::community
