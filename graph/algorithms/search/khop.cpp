#include "graph/algorithms/search/khop.h"

#include <concepts>
#include <deque>

namespace vorn::graph::algorithms::search {

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::hop_store;
using memdb::v2::kernels::level_search;
using memdb::v2::kernels::plain_level_search;
using memdb::v2::kernels::plain_rows;
using memdb::v2::kernels::plain_rows_for;
using memdb::v2::kernels::reach_lists;
using memdb::v2::kernels::reach_set;
using memdb::v2::kernels::search_tuning;
using memdb::v2::kernels::side_in;
using memdb::v2::kernels::side_out;
using memdb::v2::kernels::walks;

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
    const plain_rows rows = plain_rows_for(v, r.direction);
    if (rows.offsets) {
      lists.items.assign(1, khop_item{r.start, 0});
      lists.begin.assign(1, 0);
      lists.close_level();
      if (r.start >= v.node_count()) return;
      reach_set reached(v);
      (void)reached.insert(r.start);  // the start is blocked; a clean set always takes it
      // Large levels bottom-up read the rows of the other direction (direction 2's merged rows are
      // their own).
      const plain_rows back = r.direction == 2 ? rows : plain_rows_for(v, 1 - r.direction);
      plain_level_search(rows, back, v.node_count(), r.max_level, r.limit, reached, lists);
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

}  // namespace vorn::graph::algorithms::search
