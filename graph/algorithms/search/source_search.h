// source_search: the per-source searches of the common-neighbour and set-algebra queries, on
// level_search, over the out- and in-relation tables of the compact view, with an optional
// condition and optional blocked nodes (the other listed sources, which no search enters or
// crosses; a source itself is always blocked).
//
//   tree_search  exclusive claims: a node is reached once, at its hop distance, and keeps the one
//                entry that claimed it (its parent edge) and its parent's place in the items.
//   dag_search   every entry from a node of level L to a node first reached at level L + 1 is
//                kept (the edges of all shortest paths); the claiming one is marked `won`.
// The condition is checked only for a candidate the search has not reached (tree_search) or may
// still record (dag_search), on the candidate's record, the edge record as the expanding node's
// row holds it, the expanding node and the candidate; a rejection is not remembered.
//
// Edges are given in their stored direction whichever side was walked: an out entry of u to w is
// the edge {u, w}, an in entry of u from w the edge {w, u}.
//
// Thread-safety: one search per hop store; the view and the filter are only read.
#pragma once
#include <cstdint>
#include <vector>

#include "bedrock/records/ids.h"
#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/inmem-db/src/v2/kernels/level_search.h"

namespace vorn::graph::algorithms::search {

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::hop_store;
using memdb::v2::kernels::reach_lists;
using memdb::v2::kernels::side_out;

// What an edge needs of entry e on one side beyond its two ends, as one value below 2^24: the rel
// id, the type above it. The entry's type and rel id are not read when the view has one of them for
// all its entries (a read at a random entry is a cache miss in a large graph).
inline uint32_t entry_key(const adjacency_view& v, adjacency_side side, uint64_t e) noexcept {
  const int32_t one_rel = v.rel_id_only();
  const uint32_t rel = one_rel >= 0 ? static_cast<uint32_t>(one_rel) : v.rel_ids(side)[e];
  const int only = v.entry_type_only();
  const uint32_t type = only >= 0 ? static_cast<uint32_t>(only) : v.edge_types(side)[e];
  return rel | type << 16;
}
// Asks for the lines entry_key(v, side, e) will read, if any.
inline void ask_entry_key(const adjacency_view& v, adjacency_side side, uint64_t e) noexcept {
  if (v.rel_id_only() < 0) __builtin_prefetch(v.rel_ids(side) + e);
  if (v.entry_type_only() < 0) __builtin_prefetch(v.edge_types(side) + e);
}
// The edge of an entry of node u on one side, from its key (entry_key) and its other end w, in its
// stored direction.
inline edge_id edge_of_key(uint32_t u, adjacency_side side, uint32_t key, uint32_t w) noexcept {
  const uint16_t rel = static_cast<uint16_t>(key);
  const uint8_t type = static_cast<uint8_t>(key >> 16);
  return side == side_out ? edge_id{u, w, rel, type} : edge_id{w, u, rel, type};
}
// The edge behind entry e of node u on one side, in its stored direction; w is the entry's other
// end, when the caller has read it already.
inline edge_id edge_of(const adjacency_view& v, uint32_t u, adjacency_side side, uint64_t e, uint32_t w) noexcept {
  return edge_of_key(u, side, entry_key(v, side, e), w);
}
inline edge_id edge_of(const adjacency_view& v, uint32_t u, adjacency_side side, uint64_t e) noexcept {
  return edge_of(v, u, side, e, v.others(side)[e]);
}

// The other end of a stored edge as seen from node at.
inline uint32_t other_end(const edge_id& e, uint32_t at) noexcept { return e.start_id == at ? e.end_id : e.start_id; }

struct tree_item {
  uint32_t node = 0;
  uint32_t from = 0;  // the parent's place in the items (the source: itself)
  edge_id edge;       // the claiming edge (none for the source)
};

// The pulling members every level-search policy with tree items shares: a bottom-up level's item
// is the claiming entry's edge, and the level's scan keeps that entry's rel id and type while it has
// the row (entry_key), so that the pass writing the items reads no entry. A policy derives from it.
struct tree_pulls {
  const adjacency_view& v;

  tree_item pulled(uint32_t x, size_t from, adjacency_side side, uint64_t e, uint32_t other) const noexcept {
    return tree_item{x, static_cast<uint32_t>(from), edge_of(v, x, side, e, other)};
  }
  void ask_keep(adjacency_side side, uint64_t e) const noexcept { ask_entry_key(v, side, e); }
  uint32_t keep(adjacency_side side, uint64_t e) const noexcept { return entry_key(v, side, e); }
  tree_item pulled_kept(uint32_t x, size_t from, adjacency_side side, uint32_t key, uint32_t other) const noexcept {
    return tree_item{x, static_cast<uint32_t>(from), edge_of_key(x, side, key, other)};
  }
};

struct dag_item {
  uint32_t node = 0;
  uint32_t owner = 0;  // the node whose entry this is
  edge_id edge;
  bool won = false;  // this entry claimed the node
};

struct source_request {
  uint32_t source = 0;
  const std::vector<uint32_t>* blocked = nullptr;  // further nodes no search enters (may hold source)
  uint32_t max_level = 0;
  int direction = 2;
  const filter::condition_filter_v2* filter = nullptr;
};

// Both searches expect hops to hold 0 everywhere; hops.reset() gives it back clean afterwards.
void tree_search(const adjacency_view& v, const source_request& r, hop_store& hops, reach_lists<tree_item>& lists);
void dag_search(const adjacency_view& v, const source_request& r, hop_store& hops, reach_lists<dag_item>& lists);

// The nodes whose level lies in [lo, hi], ascending.
template <class Item>
std::vector<uint32_t> window_nodes(const reach_lists<Item>& lists, uint32_t lo, uint32_t hi, bool winners_only) {
  std::vector<uint32_t> out;
  for (size_t h = lo; h <= hi && h < lists.levels(); ++h)
    for (size_t k = 0; k < lists.level_size(h); ++k) {
      const Item& it = lists.level(h)[k];
      if constexpr (requires { it.won; }) {
        if (winners_only && !it.won) continue;
      }
      out.push_back(it.node);
    }
  std::sort(out.begin(), out.end());
  return out;
}

// Where each node sits in a search's items, for lookups after the search: sorted (node, place).
class reach_index {
 public:
  template <class Item>
  explicit reach_index(const reach_lists<Item>& lists) {
    places_.reserve(lists.items.size());
    for (size_t i = 0; i < lists.items.size(); ++i)
      places_.push_back({lists.items[i].node, static_cast<uint32_t>(i)});
    std::sort(places_.begin(), places_.end());
  }
  // The places of node v (a range of the sorted entries).
  std::pair<const std::pair<uint32_t, uint32_t>*, const std::pair<uint32_t, uint32_t>*> find(uint32_t v) const {
    const auto lo = std::lower_bound(places_.begin(), places_.end(), std::pair<uint32_t, uint32_t>{v, 0});
    auto hi = lo;
    while (hi != places_.end() && hi->first == v) ++hi;
    return {places_.data() + (lo - places_.begin()), places_.data() + (hi - places_.begin())};
  }

 private:
  std::vector<std::pair<uint32_t, uint32_t>> places_;
};

}  // namespace vorn::graph::algorithms::search
