#include "graph/algorithms/search/source_search.h"

#include "graph/algorithms/search/khop.h"

namespace vorn::graph::algorithms::search {

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::hop_store;
using memdb::v2::kernels::level_search;
using memdb::v2::kernels::reach_lists;

namespace {

void seed(const source_request& r, hop_store& hops) {
  if (r.blocked)
    for (uint32_t b : *r.blocked)
      if (b < hops.node_count()) hops.set(b, hop_store::BLOCKED);
  hops.set(r.source, hop_store::BLOCKED);
}

struct tree_policy : tree_pulls {
  using item = tree_item;
  hop_store& hops;
  const filter::condition_filter_v2* filter;

  static uint32_t node(const item& i) noexcept { return i.node; }
  static bool advances(const item&) noexcept { return true; }
  template <class Emit>
  void step(uint32_t level, size_t from, uint32_t u, adjacency_side side, uint64_t e, Emit&& emit) {
    const uint32_t w = v.others(side)[e];
    if (hops.get(w) != 0) return;
    if (filter && step_check(filter, v, u, side, e, w) != CHECK_PASS) return;
    if (hops.claim(w, level) != 0) return;
    emit(item{w, static_cast<uint32_t>(from), edge_of(v, u, side, e)});
  }
  // A top-down level asks for the hop store's value at an entry's other end a few entries ahead of
  // its step: a random read into the dense array, on which a hub's row would otherwise wait entry by
  // entry.
  void prefetch(adjacency_side side, uint64_t e) const { hops.prefetch(v.others(side)[e]); }
  bool go_on(uint32_t, const reach_lists<item>&) { return true; }
  void before_level(bool parallel, uint64_t entries) { hops.prepare(parallel, entries); }
  // With both directions an out entry of a level keeps a node before an in entry does.
  bool sides_together() const noexcept { return false; }
  // Large levels bottom-up, unless a condition has to read the edge record as the frontier's row
  // holds it.
  hop_store& marks() noexcept { return hops; }
  bool pulls() const noexcept { return filter == nullptr; }
  bool accepts(uint32_t, adjacency_side, uint64_t) const noexcept { return true; }
};

struct dag_policy {
  using item = dag_item;
  const adjacency_view& v;
  hop_store& hops;
  const filter::condition_filter_v2* filter;

  static uint32_t node(const item& i) noexcept { return i.node; }
  static bool advances(const item& i) noexcept { return i.won; }
  template <class Emit>
  void step(uint32_t level, size_t, uint32_t u, adjacency_side side, uint64_t e, Emit&& emit) {
    const uint32_t w = v.others(side)[e];
    const uint32_t now = hops.get(w);
    if (now != 0 && now != level) return;
    if (filter && step_check(filter, v, u, side, e, w) != CHECK_PASS) return;
    const uint32_t old = hops.claim(w, level);
    if (old != 0 && old != level) return;
    emit(item{w, u, edge_of(v, u, side, e), old == 0});
  }
  bool go_on(uint32_t, const reach_lists<item>&) { return true; }
  void before_level(bool parallel, uint64_t entries) { hops.prepare(parallel, entries); }
  // Every entry into a node new at the level is kept: the order of the sides changes nothing.
  bool sides_together() const noexcept { return true; }
};

}  // namespace

void tree_search(const adjacency_view& v, const source_request& r, hop_store& hops, reach_lists<tree_item>& lists) {
  lists.items.assign(1, tree_item{r.source, 0, edge_id{}});
  lists.begin.assign(1, 0);
  lists.close_level();
  if (r.source >= v.node_count()) return;
  seed(r, hops);
  tree_policy pol{{v}, hops, r.filter};
  level_search(v, r.direction, r.max_level, pol, lists);
}

void dag_search(const adjacency_view& v, const source_request& r, hop_store& hops, reach_lists<dag_item>& lists) {
  lists.items.assign(1, dag_item{r.source, r.source, edge_id{}, true});
  lists.begin.assign(1, 0);
  lists.close_level();
  if (r.source >= v.node_count()) return;
  seed(r, hops);
  dag_policy pol{v, hops, r.filter};
  level_search(v, r.direction, r.max_level, pol, lists);
}

}  // namespace vorn::graph::algorithms::search
