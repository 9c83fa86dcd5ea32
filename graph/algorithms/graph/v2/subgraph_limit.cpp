#include "graph/algorithms/graph/v2/subgraph_limit.h"

#include <algorithm>

#include "graph/algorithms/neighbour/v2/blocked_sources.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::algorithms::graph {

using memdb::v2::kernels::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;
using namespace neighbour;

namespace {

constexpr const char* kSource = "graph/algorithms/graph/v2/subgraph_limit";

struct limit_item {
  uint32_t node = 0;   // the far node, under which the edge is kept
  uint32_t owner = 0;  // the expanding node
  edge_id edge;
  bool won = false;
  bool record = false;
};

struct limit_policy {
  using item = limit_item;
  const adjacency_view& v;
  hop_store& hops;
  const filter::condition_filter_v2* filter;
  uint32_t start;
  uint32_t min_level;
  int direction;
  uint64_t limit;
  uint64_t found = 0;
  bool limit_hit = false;

  static uint32_t node(const item& i) noexcept { return i.node; }
  static bool advances(const item& i) noexcept { return i.won; }
  template <class Emit>
  void step(uint32_t level, size_t, uint32_t u, adjacency_side side, uint64_t e, Emit&& emit) {
    const uint32_t b = v.others(side)[e];
    if (b == start || b == u) return;
    if (filter && step_check(filter, v, u, side, e, b) != CHECK_PASS) return;
    const uint32_t old = hops.claim(b, level);
    const bool won = old == 0;
    if (!won && level >= 2 && direction == SearchBoth) {
      if (old < level - 1) return;
      if (side == side_in && old == level - 1) return;
    }
    const bool record = level == 1 || level - 1 >= min_level;
    if (won || record) emit(item{b, u, edge_of(v, u, side, e), won, record});
  }
  bool go_on(uint32_t level, const reach_lists<item>& lists) {
    for (size_t k = 0; k < lists.level_size(level); ++k) found += lists.level(level)[k].won;
    if (limit > 0 && found >= limit) {
      limit_hit = true;
      return false;
    }
    return true;
  }
  void before_level(bool parallel, uint64_t entries) { hops.prepare(parallel, entries); }
  bool sides_together() const noexcept { return false; }
};

}  // namespace

STATUS_ENUM subgraph_limit::only_one_hop(uint32_t start, SearchDirectionType direction, int limit,
                                         memdb::node_list& nodes, memdb::edge_list& edges) {
  nodes.clear();
  const adjacency_view_ref ref = adjacency_view_of(*graph_);
  const adjacency_view& v = *ref;
  limited_one_hop(v, filter_->has_condition() ? filter_.get() : nullptr, start, direction, limit, nodes, edges);
  return S_OK;
}

STATUS_ENUM subgraph_limit::query(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                                  const std::string& condition, int limit, memdb::node_list& nodes,
                                  memdb::edge_list& edges) {
  nodes.clear();
  edges.clear();
  if (bad_window(min_hop, max_hop)) return S_INVALID_PARAMETER;
  if (!graph_ || start >= graph_->get_node_id_size() || graph_->get_node_type_i(start) >= EMPTY_TYPE)
    return S_NODE_NOT_EXIST;
  if (!condition.empty() && !filter_->sql_parser(condition)) return S_INVALID_PARAMETER;
  if (max_hop == 1) return only_one_hop(start, direction, limit, nodes, edges);

  phase_clock clock(kSource);
  const adjacency_view_ref ref = adjacency_view_of(*graph_);
  const adjacency_view& v = *ref;
  const uint64_t n = graph_->get_node_id_size();
  hop_store hops(v);
  hops.set(start, hop_store::BLOCKED);
  clock.line("memory request(total): ");

  limit_policy pol{v,
                   hops,
                   filter_->has_condition() ? filter_.get() : nullptr,
                   start,
                   static_cast<uint32_t>(min_hop),
                   direction,
                   limit > 0 ? static_cast<uint64_t>(limit) : 0};
  reach_lists<limit_item> lists;
  lists.items.push_back(limit_item{start, start, edge_id{}, true, false});
  level_search(v, direction, reachable_max(max_hop, n), pol, lists);
  if (pol.found == 0) return S_OK;  // nothing followed from the start
  if (!pol.limit_hit) clock.line("query: ");

  // The window's nodes, cut nearest level first; the kept ones are marked in the hop store.
  constexpr uint32_t KEPT = hop_store::BLOCKED - 1;
  const bool cut = limit > 0 && pol.found > static_cast<uint64_t>(limit);
  uint64_t remaining = limit > 0 ? static_cast<uint64_t>(limit) : 0;
  std::vector<uint32_t> kept{start};
  const size_t top = std::min<size_t>(lists.levels() - 1, reachable_max(max_hop, n));
  for (size_t h = static_cast<size_t>(min_hop); h <= top; ++h) {
    std::vector<uint32_t> level;
    for (size_t k = 0; k < lists.level_size(h); ++k)
      if (lists.level(h)[k].won) level.push_back(lists.level(h)[k].node);
    if (cut && remaining < level.size()) {
      level.resize(static_cast<size_t>(remaining));
      remaining = 0;
    } else if (cut) {
      remaining -= level.size();
    }
    kept.insert(kept.end(), level.begin(), level.end());
  }
  hops.set(start, KEPT);
  for (uint32_t x : kept) hops.set(x, KEPT);
  nodes.grow_by(kept.begin(), kept.end());
  for (size_t i = 1; i < lists.items.size(); ++i) {
    const limit_item& it = lists.items[i];
    if (it.record && hops.get(it.node) == KEPT && hops.get(it.owner) == KEPT) edges.push_back(it.edge);
  }
  clock.line("data reduction: ");
  return S_OK;
}

}  // namespace vorn::graph::algorithms::graph
