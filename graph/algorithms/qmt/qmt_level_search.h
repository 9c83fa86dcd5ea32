// The filtered level search of the qmt queries: one start node's breadth-first search on the shared
// level-search kernel, following only entries whose edge record passes an edge filter.
//
// Each node is claimed once (compare-and-swap on the hop store), at its smallest filtered hop
// distance, by one entry, whose edge (in stored direction) and parent place are kept with the item;
// the start node is blocked and never reached again. With both directions the out entries of a
// level are walked before its in entries, so a node both reach at one level keeps an out edge.
// The search ends at the first level that claims nothing, or after max_level levels.
//
// The edge filter is tested only for a candidate no claim has reached yet, before the claim.
// Thread-safety: one search per hop store; the view and the filter are only read.
#pragma once
#include <cstdint>

#include "bedrock/records/ids.h"
#include "graph/inmem-db/src/v2/kernels/level_search.h"
#include "graph/algorithms/qmt/qmt_rules.h"

namespace vorn::graph::memdb::qmt {

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::side_in;
using memdb::v2::kernels::side_out;

// A node the search claimed: the edge that reached it and the place of its parent in the items.
struct filtered_item {
  edge_id parent;
  uint32_t node = 0;
  uint32_t from = 0;
};

// Whether the edge behind entry e of owner passes the filter: the type byte alone when the filter
// has no property map (read from the view, no record touched), else the rules on the record.
inline bool edge_passes(const record_filter& f, const adjacency_view& v, graph_data_interface2* g, uint32_t owner,
                        adjacency_side side, uint64_t e) {
  if (f.any) return true;
  if (f.props.empty()) return v.edge_types(side)[e] == f.schema.type_i;
  return f.pass_edge(v.record(side, owner, e), owner, g);
}

struct filtered_hop_policy {
  using item = filtered_item;

  const adjacency_view& v;
  memdb::v2::kernels::hop_store& hops;
  const record_filter& edges;
  graph_data_interface2* graph;

  static uint32_t node(const item& i) noexcept { return i.node; }
  static bool advances(const item&) noexcept { return true; }

  template <class Emit>
  void step(uint32_t level, size_t from, uint32_t u, adjacency_side side, uint64_t e, Emit&& emit) {
    const uint32_t w = v.others(side)[e];
    if (hops.get(w) != 0) return;
    if (!edge_passes(edges, v, graph, u, side, e)) return;
    if (hops.claim(w, level) != 0) return;
    const uint16_t rel = v.rel_ids(side)[e];
    const uint8_t type = v.edge_types(side)[e];
    emit(item{side == side_out ? edge_id{u, w, rel, type} : edge_id{w, u, rel, type}, w, static_cast<uint32_t>(from)});
  }
  bool go_on(uint32_t, const memdb::v2::kernels::reach_lists<item>&) const noexcept { return true; }
  void before_level(bool parallel, uint64_t entries) { hops.prepare(parallel, entries); }
  bool sides_together() const noexcept { return false; }
};

// Runs the search from start into lists (level 0: the start) over at most max_level levels. hops
// must hold 0 for every node; afterwards it holds the levels of the items (reset it before the
// next start node). dir is a SearchDirectionType value; others reach nothing.
inline void filtered_level_search(const adjacency_view& v, graph_data_interface2* graph, const record_filter& edges,
                                  uint32_t start, int dir, uint32_t max_level, memdb::v2::kernels::hop_store& hops,
                                  memdb::v2::kernels::reach_lists<filtered_item>& lists) {
  lists.items.assign(1, filtered_item{edge_id{}, start, 0});
  lists.begin.assign(1, 0);
  hops.set(start, memdb::v2::kernels::hop_store::BLOCKED);
  filtered_hop_policy pol{v, hops, edges, graph};
  memdb::v2::kernels::level_search(v, dir, max_level, pol, lists);
}

}  // namespace vorn::graph::memdb::qmt
