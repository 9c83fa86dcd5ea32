// alg_dijkstra: the lightest paths from one node to a list of targets, each edge weighted by a
// number the caller's weight function reads from the edge record (the query facade reads a cached
// edge property of one edge type).
//
// Algorithm: delta-stepping (Meyer and Sanders), a label-correcting search over buckets of width
// delta. Distances live in one dense array of 64-bit words, improved by compare-and-swap (an
// atomic minimum); a node that improves is put into the bucket of its new distance in its
// worker's own bins. The search takes the lowest non-empty bucket, relaxes the edges of its nodes
// (in parallel when the bucket's edges are many, serially otherwise) and repeats, so every pass
// follows only the nodes changed before it, never a scan of all ids. It stops when no bucket is
// left, or once every target is reached and the lowest bucket starts at or above the largest
// target distance (no later candidate can be lighter); until then candidates not lighter than the
// largest target distance are discarded (the target bound). For non-negative weights the result
// is exact for any delta: each distance is the minimum over paths of the sum taken from the start
// outward. Why: one bucket holds many nodes to relax at once, so the search runs on many workers,
// while on one worker it stays close to a priority-queue search (a bucket is a coarse priority).
//
// Paths are rebuilt after the search from the final distances: from a target, step to a
// predecessor whose distance plus the edge's weight equals the node's distance exactly (computed
// as the search computed it) and is lighter; on a plateau of equal distances (zero weights) a small
// backward breadth-first search finds the way down. So a path never meets a node twice, and each
// path's weights, summed from the start outward, give its distance.
//
// The serial verifier beside it (dijkstra_serial) is a plain binary-heap Dijkstra over the same
// view and weight function.
//
// Weight function: bool weight(const adjacency_view&, adjacency_side, uint32_t owner, uint64_t entry,
// double& w): false skips the edge everywhere (another type, say); true gives its weight. Both rows
// of an edge hold the same record bytes, so either end reads the same weight.
//
// Results: per target, in target order, its distance and its path as edge_ids from the target back
// to the start (the first edge at the target), each in its stored direction. A target that cannot
// be reached, or the start itself, gets 0.0 and an empty path. Of equally light paths, any one.
//
// Statuses: S_INVALID_PARAMETER (7), outputs emptied, for a start or target at or beyond the node
// count, and for a negative or NaN weight met during the search (which stops it: such weights
// give no lightest path). S_OK (0) otherwise; no targets or a direction outside 0 to 2 give empty
// outputs.
//
// Thread-safety: one search per call; the view is only read and the weight function is called from
// many workers at once. Throws std::bad_alloc, and vorn_exception S_OUT_OF_MEMORY (68) from the view.
#pragma once
#include "bedrock/records/visibility.h"
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_map>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "bedrock/records/ids.h"
#include "bedrock/records/status.h"
#include "graph/inmem-db/src/v2/kernels/level_search.h"
#include "graph/algorithms/search/source_search.h"
#include "graph/inmem-db/src/v2/kernels/adjacency_view.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::memdb {
class graph_data_interface2;
}

namespace vorn::graph::algorithms::path {

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::side_in;
using memdb::v2::kernels::side_out;

namespace dijkstra_detail {

// The distance word of a node no path has reached yet: a NaN no sum of non-negative weights makes.
inline constexpr uint64_t kUnreached = 0xFFF8000000000001ull;

inline double as_double(uint64_t b) noexcept { return std::bit_cast<double>(b); }
inline uint64_t as_bits(double d) noexcept { return std::bit_cast<uint64_t>(d); }

// One worker's pending buckets: a ring of kWindow bins over bucket numbers [current, current +
// kWindow); a candidate beyond the window goes into its last bin (processing it early is still
// exact, only less ordered).
struct bucket_ring {
  static constexpr uint64_t kWindow = 1024;
  std::vector<std::vector<uint32_t>> bins = std::vector<std::vector<uint32_t>>(kWindow);
  std::array<uint64_t, kWindow / 64> used{};

  void add(uint64_t bucket, uint32_t node) {
    const uint64_t k = bucket % kWindow;
    bins[k].push_back(node);
    used[k >> 6] |= uint64_t{1} << (k & 63);
  }
  // The lowest pending bucket at or above `from`, or UINT64_MAX.
  uint64_t lowest(uint64_t from) const noexcept {
    const uint64_t at = from % kWindow;
    for (uint64_t r = 0; r < kWindow;) {
      const uint64_t k = (at + r) % kWindow;
      const uint64_t word = used[k >> 6] >> (k & 63);
      if (word) return from + r + static_cast<uint64_t>(std::countr_zero(word));
      r += 64 - (k & 63);
    }
    return UINT64_MAX;
  }
  void take(uint64_t bucket, std::vector<uint32_t>& out) {
    const uint64_t k = bucket % kWindow;
    if (!(used[k >> 6] >> (k & 63) & 1)) return;
    out.insert(out.end(), bins[k].begin(), bins[k].end());
    bins[k].clear();
    used[k >> 6] &= ~(uint64_t{1} << (k & 63));
  }
};

}  // namespace dijkstra_detail

// The search on a view (see above). dir: 0 in, 1 out, 2 both.
template <class Weight>
STATUS_ENUM lightest_paths(const adjacency_view& v, int dir, uint32_t start, const std::vector<uint32_t>& targets,
                           const Weight& weight, std::vector<std::vector<edge_id>>& paths,
                           std::vector<double>& distances) {
  using namespace dijkstra_detail;
  paths.clear();
  distances.clear();
  const uint32_t n = v.node_count();
  if (start >= n) return S_INVALID_PARAMETER;
  for (uint32_t t : targets)
    if (t >= n) return S_INVALID_PARAMETER;
  if (targets.empty() || dir < 0 || dir > 2) return S_OK;

  std::vector<uint64_t> dist(n, kUnreached);
  dist[start] = as_bits(0.0);
  std::vector<uint64_t> relaxed(n, kUnreached);  // the distance each node last relaxed its edges with
  const auto load = [&](uint32_t x) { return std::atomic_ref<uint64_t>(dist[x]).load(std::memory_order_relaxed); };

  // Bucket width from the mean positive finite weight of the start's edges (any positive value is
  // exact).
  double delta = 0.0;
  {
    double sum = 0.0;
    uint64_t count = 0;
    v.for_each_entry(start, dir, [&](adjacency_side s, uint64_t e) {
      double w = 0.0;
      if (weight(v, s, start, e, w) && w > 0.0 && std::isfinite(w)) {
        sum += w;
        ++count;
      }
    });
    // An eighth of it: narrow buckets redo little work inside a bucket, and on graphs of small
    // diameter a bucket still holds enough nodes to spread over the workers.
    delta = count ? sum / static_cast<double>(count) / 8.0 : 1.0;
    if (!(delta > 0.0) || !std::isfinite(delta)) delta = 1.0;
  }

  tbb::enumerable_thread_specific<bucket_ring> rings;
  std::atomic<bool> bad{false};
  std::vector<uint32_t> frontier{start};
  uint64_t current = 0;
  size_t first_unreached = 0;  // targets before it are reached
  bool bounded = false;
  double bound = std::numeric_limits<double>::infinity();

  const auto relax = [&](uint32_t u, bucket_ring& ring) {
    const uint64_t bits = load(u);
    const double du = as_double(bits);
    if (du < static_cast<double>(current) * delta) return;  // settled in an earlier bucket
    // A node listed again at the distance it was relaxed with has nothing new to offer.
    if (std::atomic_ref<uint64_t>(relaxed[u]).exchange(bits, std::memory_order_relaxed) == bits) return;
    v.for_each_entry(u, dir, [&](adjacency_side s, uint64_t e) {
      const uint32_t x = v.others(s)[e];
      if (x == u) return;
      double w = 0.0;
      if (!weight(v, s, u, e, w)) return;
      if (!(w >= 0.0)) {
        bad.store(true, std::memory_order_relaxed);
        return;
      }
      const double h = du + w;
      if (bounded && !(h < bound)) return;
      std::atomic_ref<uint64_t> slot(dist[x]);
      uint64_t cur = slot.load(std::memory_order_relaxed);
      while (cur == kUnreached || h < as_double(cur)) {
        if (slot.compare_exchange_weak(cur, as_bits(h), std::memory_order_relaxed)) {
          const double q = h / delta;
          const uint64_t last = current + bucket_ring::kWindow - 1;
          const uint64_t b = q >= static_cast<double>(last) ? last : std::max(current, static_cast<uint64_t>(q));
          ring.add(b, x);
          break;
        }
      }
    });
  };

  while (!frontier.empty()) {
    uint64_t work = 0;
    for (uint32_t u : frontier) {
      if (dir != 0) work += v.degree(side_out, u);
      if (dir != 1) work += v.degree(side_in, u);
    }
    if (work < memdb::v2::kernels::search_tuning::work()) {
      bucket_ring& ring = rings.local();
      for (uint32_t u : frontier) relax(u, ring);
    } else {
      tbb::parallel_for(tbb::blocked_range<size_t>(0, frontier.size(), 16), [&](const tbb::blocked_range<size_t>& r) {
        bucket_ring& ring = rings.local();
        for (size_t i = r.begin(); i != r.end(); ++i) relax(frontier[i], ring);
      });
    }
    if (bad.load()) return S_INVALID_PARAMETER;
    while (first_unreached < targets.size() && load(targets[first_unreached]) != kUnreached) ++first_unreached;
    if (first_unreached == targets.size()) {
      double top = 0.0;
      for (uint32_t t : targets) top = std::max(top, as_double(load(t)));
      bounded = true;
      bound = top;
    }
    uint64_t next = UINT64_MAX;
    for (const bucket_ring& ring : rings) next = std::min(next, ring.lowest(current));
    if (next == UINT64_MAX) break;
    if (bounded && bound <= static_cast<double>(next) * delta) break;
    frontier.clear();
    for (bucket_ring& ring : rings) ring.take(next, frontier);
    current = next;
  }

  // Paths from the final distances.
  const int back = dir == 0 ? 1 : dir == 1 ? 0 : 2;  // rows that lead into a node
  // A lighter predecessor p of x whose distance plus the edge's weight is x's distance dx.
  const auto tight = [&](uint32_t x, double dx, uint32_t& u, adjacency_side& side, uint64_t& entry) {
    bool found = false;
    v.for_each_entry(x, back, [&](adjacency_side s, uint64_t e) {
      if (found) return;
      const uint32_t p = v.others(s)[e];
      if (p == x || load(p) == kUnreached) return;
      double w = 0.0;
      if (!weight(v, s, x, e, w) || !(w >= 0.0)) return;
      const double dp = as_double(load(p));
      if (dp + w != dx || !(dp < dx)) return;
      found = true;
      u = p;
      side = s;
      entry = e;
    });
    return found;
  };
  paths.assign(targets.size(), {});
  distances.assign(targets.size(), 0.0);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, targets.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t j = r.begin(); j != r.end(); ++j) {
      const uint32_t t = targets[j];
      if (t == start || load(t) == kUnreached) continue;
      std::vector<edge_id> path;
      uint32_t x = t;
      bool ok = true;
      while (x != start && ok) {
        const double dx = as_double(load(x));
        uint32_t u = 0;
        adjacency_side s = side_out;
        uint64_t e = 0;
        if (tight(x, dx, u, s, e)) {
          path.push_back(algorithms::search::edge_of(v, x, s, e));
          x = u;
          continue;
        }
        // A plateau of equal distances: breadth-first backwards over its tight edges to a node
        // with a lighter tight predecessor, or to the start.
        struct step {
          uint32_t from;
          adjacency_side side;
          uint64_t entry;
        };
        std::unordered_map<uint32_t, step> seen{{x, step{x, side_out, 0}}};
        std::deque<uint32_t> queue{x};
        uint32_t exit = x;
        bool exited = false;
        while (!queue.empty() && !exited) {
          const uint32_t y = queue.front();
          queue.pop_front();
          if (y != x && (y == start || tight(y, dx, u, s, e))) {
            exit = y;
            exited = true;
            break;
          }
          v.for_each_entry(y, back, [&](adjacency_side ys, uint64_t ye) {
            const uint32_t p = v.others(ys)[ye];
            if (p == y || seen.count(p) || load(p) == kUnreached) return;
            double w = 0.0;
            if (!weight(v, ys, y, ye, w) || !(w >= 0.0)) return;
            const double dp = as_double(load(p));
            if (dp != dx || dp + w != dx) return;
            seen.emplace(p, step{y, ys, ye});
            queue.push_back(p);
          });
        }
        if (!exited) {
          ok = false;  // cannot happen with exact final distances; leave the target without a path
          break;
        }
        std::vector<edge_id> chain;
        for (uint32_t y = exit; y != x;) {
          const step& st = seen.at(y);
          chain.push_back(algorithms::search::edge_of(v, st.from, st.side, st.entry));
          y = st.from;
        }
        path.insert(path.end(), chain.rbegin(), chain.rend());
        x = exit;
      }
      if (!ok) continue;
      distances[j] = as_double(load(t));
      paths[j] = std::move(path);
    }
  });
  return S_OK;
}

// The serial verifier: binary-heap Dijkstra; every node's distance from start (+infinity when
// unreached). S_INVALID_PARAMETER (7) for a start beyond the view or a negative or NaN weight met.
template <class Weight>
STATUS_ENUM dijkstra_serial(const adjacency_view& v, int dir, uint32_t start, const Weight& weight,
                            std::vector<double>& dist) {
  const double inf = std::numeric_limits<double>::infinity();
  dist.assign(v.node_count(), inf);
  std::vector<char> reached(v.node_count(), 0);
  if (start >= v.node_count()) return S_INVALID_PARAMETER;
  using entry = std::pair<double, uint32_t>;
  std::priority_queue<entry, std::vector<entry>, std::greater<entry>> heap;
  dist[start] = 0.0;
  reached[start] = 1;
  heap.push({0.0, start});
  bool bad = false;
  while (!heap.empty() && !bad) {
    // Plain locals, not a structured binding: the lambda below captures them, which clang before
    // 16 refuses for bindings.
    const double d = heap.top().first;
    const uint32_t u = heap.top().second;
    heap.pop();
    if (d > dist[u]) continue;
    v.for_each_entry(u, dir, [&](adjacency_side s, uint64_t e) {
      const uint32_t x = v.others(s)[e];
      double w = 0.0;
      if (x == u || !weight(v, s, u, e, w)) return;
      if (!(w >= 0.0)) {
        bad = true;
        return;
      }
      if (!reached[x] || d + w < dist[x]) {
        reached[x] = 1;
        dist[x] = d + w;
        heap.push({dist[x], x});
      }
    });
  }
  return bad ? S_INVALID_PARAMETER : S_OK;
}

// The form the query facade calls: the search over the graph's adjacency view, direction dir.
class WEAVE_API alg_dijkstra {
 public:
  template <int dir, class weight_fn>
  STATUS_ENUM dijkstra(memdb::graph_data_interface2& graph, uint32_t start, const std::vector<uint32_t>& targets,
                       std::vector<std::vector<edge_id>>& paths, std::vector<double>& distances,
                       const weight_fn& weight) const {
    const memdb::v2::kernels::adjacency_view_ref view = memdb::v2::adjacency_view_of(graph);
    return lightest_paths(*view, dir, start, targets, weight, paths, distances);
  }
};

}  // namespace vorn::graph::algorithms::path
