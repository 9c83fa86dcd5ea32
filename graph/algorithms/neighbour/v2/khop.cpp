#include "graph/algorithms/neighbour/v2/khop.h"

#include <concepts>
#include <deque>

namespace vorn::graph::algorithms::neighbour {

namespace {

// The two stores a search may claim in: a level per node, or only whether a node was reached.
inline bool reached(const hop_store& s, uint32_t w) { return s.get(w) != 0; }
inline bool reached(const reach_set& s, uint32_t w) { return s.contains(w); }
inline bool take(hop_store& s, uint32_t w, uint32_t level) { return s.claim(w, level) == 0; }
inline bool take(reach_set& s, uint32_t w, uint32_t) { return s.insert(w); }
inline void block(hop_store& s, uint32_t w) { s.set(w, hop_store::BLOCKED); }
inline void block(reach_set& s, uint32_t w) { (void)s.insert(w); }  // the start is new to a clean set

template <class Store>
struct khop_policy {
  using item = khop_item;
  const adjacency_view& v;
  Store& hops;
  const filter::condition_filter_v2* filter;
  uint64_t limit;
  bool together;
  uint64_t total = 0;

  static uint32_t node(const item& i) noexcept { return i.node; }
  static bool advances(const item&) noexcept { return true; }

  template <class Emit>
  void step(uint32_t level, size_t from, uint32_t u, adjacency_side side, uint64_t e, Emit&& emit) {
    const uint32_t w = v.others(side)[e];
    if (reached(hops, w)) return;
    if (filter && step_check(filter, v, u, side, e, w) != CHECK_PASS) return;
    if (!take(hops, w, level)) return;
    emit(item{w, static_cast<uint32_t>(from)});
  }
  // Only a level per node is worth prefetching: a bit set of the reached nodes stays in cache.
  void prefetch(adjacency_side side, uint64_t e) const requires std::same_as<Store, hop_store> {
    hops.prefetch(v.others(side)[e]);
  }
  bool go_on(uint32_t level, const reach_lists<item>& lists) {
    if (limit == 0) return true;
    total += lists.level_size(level);
    return total < limit;
  }
  void before_level(bool parallel, uint64_t entries) { hops.prepare(parallel, entries); }
  bool sides_together() const noexcept { return together; }
};

// ---- The plain search ----------------------------------------------------------------------------
//
// No condition and no parents wanted: a step decides nothing but whether the other end is new, so
// the search walks one array of other ends per node (the view's merged rows in direction 2, the
// side's own row in 0 and 1) and claims in the bit set. Same levels, same items, same serial order
// as the policy search with both sides taken together (out range, then in range, per node).
//
// A parallel level runs in two passes. First the frontier's entries, cut into a few large blocks,
// are walked by tasks that only read the bit set (it holds the earlier levels and does not change
// meanwhile): each block lists, in order, the other ends not reached before, with the place of the
// node whose row names them. Then one pass over the blocks' lists, in block order, claims them
// with plain stores. The walk, where the rows' cache misses are, runs on every worker without a
// locked instruction in it, and the level comes out in the serial order: any number of workers
// gives the same items.

// One array of other ends per node: row u is others[offsets[u]] .. others[offsets[u + 1]].
struct plain_rows {
  const uint64_t* offsets = nullptr;
  const uint32_t* others = nullptr;
};

plain_rows rows_for(const adjacency_view& v, int dir) {
  if (dir == 2) {
    const adjacency_view::merged_rows m = v.both_sides();
    return {m.offsets, m.others};
  }
  if (dir == side_out || dir == side_in) {
    const adjacency_side s = static_cast<adjacency_side>(dir);
    return {v.offsets(s), v.others(s)};
  }
  return {};
}

// How far ahead of the walk the offsets and the row starts of frontier nodes are asked for.
constexpr size_t kOffsetsAhead = 16;
constexpr size_t kRowsAhead = 8;
// How many entries ahead the bit set's word of an other end is asked for.
constexpr size_t kBitsAhead = 16;

// Walks entries [lo, hi) of a level (numbered over the frontier's rows in order; row p spans
// [prefix[p], prefix[p + 1])), claiming each new other end and appending its item to out.
// Claim: claim each new other end (serial level); otherwise list every end not reached before
// (the first pass of a parallel level).
template <bool Claim>
void walk_plain(const plain_rows& rows, const std::vector<uint64_t>& first, const std::vector<uint64_t>& prefix,
                size_t base, uint64_t lo, uint64_t hi, reach_set& reached, std::vector<khop_item>& out) {
  if (lo >= hi) return;
  const bool bits = reached.dense();  // a short list (a level of few entries) stays one to the end
  const size_t f = first.size();
  size_t p = static_cast<size_t>(std::upper_bound(prefix.begin(), prefix.end(), lo) - prefix.begin()) - 1;
  for (size_t r = p; r < std::min(f, p + kRowsAhead); ++r) __builtin_prefetch(rows.others + first[r]);
  uint64_t k = lo - prefix[p];
  for (uint64_t left = hi - lo; left != 0; ++p, k = 0) {
    if (p + kRowsAhead < f) __builtin_prefetch(rows.others + first[p + kRowsAhead]);
    const uint64_t stop = std::min(prefix[p + 1] - prefix[p], k + left);
    left -= stop - k;
    const uint32_t* row = rows.others + first[p];
    const uint32_t from = static_cast<uint32_t>(base + p);
    for (; k < stop; ++k) {
      // The bit set outgrows the cache a large level streams through: its word a few entries ahead.
      if (bits && k + kBitsAhead < stop) reached.prefetch(row[k + kBitsAhead]);
      const uint32_t w = row[k];
      if (Claim ? reached.insert(w) : !reached.contains(w)) out.push_back(khop_item{w, from});
    }
  }
}

void plain_search(const adjacency_view& v, const plain_rows& rows, const khop_request& r, reach_set& reached,
                  reach_lists<khop_item>& lists) {
  const uint32_t n = v.node_count();
  std::vector<uint64_t> first, prefix;
  std::vector<std::vector<khop_item>> parts;
  uint64_t total = 0;
  for (uint32_t level = 1; level <= r.max_level; ++level) {
    const size_t b = lists.begin[level - 1], e = lists.items.size();
    const size_t f = e - b;
    if (f == 0) break;
    // The frontier's rows: where each starts and how many entries precede it in the level.
    first.resize(f);
    prefix.resize(f + 1);
    prefix[0] = 0;
    for (size_t i = 0; i < std::min(f, kOffsetsAhead); ++i)
      if (lists.items[b + i].node < n) __builtin_prefetch(rows.offsets + lists.items[b + i].node);
    for (size_t i = 0; i < f; ++i) {
      if (i + kOffsetsAhead < f && lists.items[b + i + kOffsetsAhead].node < n)
        __builtin_prefetch(rows.offsets + lists.items[b + i + kOffsetsAhead].node);
      const uint32_t u = lists.items[b + i].node;
      const uint64_t a = u < n ? rows.offsets[u] : 0, z = u < n ? rows.offsets[u + 1] : 0;
      first[i] = a;
      prefix[i + 1] = prefix[i] + (z - a);
    }
    const uint64_t work = prefix[f];
    const int workers = search_tuning::workers();
    const bool parallel = work >= search_tuning::work() && workers > 1;
    reached.prepare(false, work);
    if (!parallel) {
      lists.items.reserve(lists.items.size() + work);
      walk_plain<true>(rows, first, prefix, b, 0, work, reached, lists.items);
    } else {
      // A few blocks per worker: enough to even out hubs, few enough that joining costs nothing.
      const uint64_t blocks = std::clamp<uint64_t>(work / 2048, 1, static_cast<uint64_t>(workers) * 4);
      if (parts.size() < blocks) parts.resize(blocks);
      tbb::parallel_for(tbb::blocked_range<uint64_t>(0, blocks, 1), [&](const tbb::blocked_range<uint64_t>& br) {
        for (uint64_t k = br.begin(); k != br.end(); ++k) {
          std::vector<khop_item>& out = parts[k];
          out.clear();
          out.reserve(work * (k + 1) / blocks - work * k / blocks);  // one allocation: at most an item per entry
          walk_plain<false>(rows, first, prefix, b, work * k / blocks, work * (k + 1) / blocks, reached, out);
        }
      });
      size_t listed = 0;
      for (uint64_t k = 0; k < blocks; ++k) listed += parts[k].size();
      lists.items.reserve(lists.items.size() + listed);
      const bool bits = reached.dense();  // as in walk_plain
      for (uint64_t k = 0; k < blocks; ++k) {
        const std::vector<khop_item>& part = parts[k];
        for (size_t i = 0; i < part.size(); ++i) {
          if (bits && i + kBitsAhead < part.size()) reached.prefetch(part[i + kBitsAhead].node);
          if (reached.insert(part[i].node)) lists.items.push_back(part[i]);
        }
      }
    }
    lists.close_level();
    if (r.limit > 0 && (total += lists.level_size(level)) >= r.limit) break;
  }
}

template <class Store>
void search(const adjacency_view& v, const khop_request& r, Store& hops, reach_lists<khop_item>& lists) {
  lists.items.assign(1, khop_item{r.start, 0});
  lists.begin.assign(1, 0);
  lists.close_level();
  if (r.start >= v.node_count()) return;
  block(hops, r.start);
  khop_policy<Store> pol{v, hops, r.filter, r.limit, !r.parents};
  level_search(v, r.direction, r.max_level, pol, lists);
}

}  // namespace

void khop_search(const adjacency_view& v, const khop_request& r, hop_store& hops, reach_lists<khop_item>& lists) {
  search(v, r, hops, lists);
}

void khop_search(const adjacency_view& v, const khop_request& r, reach_set& reached, reach_lists<khop_item>& lists) {
  search(v, r, reached, lists);
}

void khop_search(const adjacency_view& v, const khop_request& r, reach_lists<khop_item>& lists) {
  if (!r.filter && !r.parents) {
    const plain_rows rows = rows_for(v, r.direction);
    if (rows.offsets) {
      lists.items.assign(1, khop_item{r.start, 0});
      lists.begin.assign(1, 0);
      lists.close_level();
      if (r.start >= v.node_count()) return;
      reach_set reached(v);
      (void)reached.insert(r.start);  // the start is blocked; a clean set always takes it
      plain_search(v, rows, r, reached, lists);
      return;
    }
  }
  if (search_tuning::workers() == 1) {
    reach_set reached(v);
    search(v, r, reached, lists);
  } else {
    hop_store hops(v);
    search(v, r, hops, lists);
  }
}

std::vector<uint32_t> one_hop_neighbours(const adjacency_view& v, uint32_t start, int dir) {
  std::vector<uint32_t> out;
  if (start >= v.node_count() || (dir != 0 && dir != 1)) return out;
  const adjacency_side side = dir == 1 ? side_out : side_in;
  for (uint32_t w : v.neighbours(side, start))
    if (w != start) out.push_back(w);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<int32_t> khop_levels_serial(const adjacency_view& v, uint32_t start, uint32_t max_level, int direction,
                                        const filter::condition_filter_v2* filter) {
  std::vector<int32_t> level(v.node_count(), 0);
  if (start >= v.node_count()) return level;
  level[start] = -1;
  std::deque<uint32_t> queue{start};
  while (!queue.empty()) {
    const uint32_t u = queue.front();
    queue.pop_front();
    const int32_t h = u == start ? 0 : level[u];
    if (static_cast<uint32_t>(h) >= max_level) continue;
    for (adjacency_side side : {side_out, side_in}) {
      if (!walks(direction, side)) continue;
      for (uint64_t e = v.begin(side, u); e < v.end(side, u); ++e) {
        const uint32_t w = v.others(side)[e];
        if (w >= level.size() || level[w] != 0) continue;
        if (step_check(filter, v, u, side, e, w) != CHECK_PASS) continue;
        level[w] = h + 1;
        queue.push_back(w);
      }
    }
  }
  return level;
}

}  // namespace vorn::graph::algorithms::neighbour
