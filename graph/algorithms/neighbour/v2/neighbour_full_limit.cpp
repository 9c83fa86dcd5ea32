#include "graph/algorithms/neighbour/v2/neighbour_full_limit.h"

#include <unordered_map>

#include "graph/algorithms/neighbour/v2/blocked_sources.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::algorithms::neighbour {

using memdb::v2::kernels::adjacency_side;
using memdb::v2::kernels::adjacency_view;
using memdb::v2::kernels::hop_store;
using memdb::v2::kernels::level_search;
using memdb::v2::kernels::reach_lists;
using memdb::v2::kernels::side_in;
using algorithms::search::bad_window;
using algorithms::search::edge_of;
using algorithms::search::reachable_max;
using algorithms::search::step_check;
using algorithms::search::window_size;

using memdb::v2::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;

namespace {

constexpr const char* kNeighbourFullLimitLog = "graph/algorithms/neighbour/v2/neighbour_full_limit";

struct limit_policy {
  using item = limit_item;
  const adjacency_view& v;
  hop_store& hops;
  const filter::condition_filter_v2* filter;
  uint32_t start;
  uint32_t min_level;
  int direction;
  limit_rule rule;
  uint64_t limit;
  uint64_t found = 0;
  bool limit_hit = false;

  static uint32_t node(const item& i) noexcept { return i.node; }
  static bool advances(const item& i) noexcept { return i.won; }
  template <class Emit>
  void step(uint32_t level, size_t, uint32_t u, adjacency_side side, uint64_t e, Emit&& emit) {
    const uint32_t b = v.others(side)[e];
    if (b == u) return;
    if (rule == limit_rule::subgraph_entries) {
      if (b == start) return;
    } else if (const uint32_t now = hops.get(b); now != 0 && now != level) {
      return;
    }
    if (filter && step_check(filter, v, u, side, e, b) != CHECK_PASS) return;
    const uint32_t old = hops.claim(b, level);
    const bool won = old == 0;
    if (rule == limit_rule::shortest_entries) {
      if (won || old == level) emit(item{b, u, edge_of(v, u, side, e), won, false});
      return;
    }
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
  // Every entry into a node new at the level is kept: the order of the sides changes nothing, except
  // for the subgraph's rule on edges met from both ends.
  bool sides_together() const noexcept { return rule == limit_rule::shortest_entries; }
};

}  // namespace

STATUS_ENUM limited_checks(memdb::graph_data_interface2* graph, filter::condition_filter_v2& filter, uint32_t start,
                           int min_hop, int max_hop, const std::string& condition) {
  if (bad_window(min_hop, max_hop)) return S_INVALID_PARAMETER;
  if (!graph || start >= graph->get_node_id_size() || graph->get_node_type_i(start) >= EMPTY_TYPE)
    return S_NODE_NOT_EXIST;
  if (!condition.empty() && !filter.sql_parser(condition)) return S_INVALID_PARAMETER;
  return S_OK;
}

void limited_search(const adjacency_view& v, const filter::condition_filter_v2* filter, uint32_t start, int min_hop,
                    int max_hop, SearchDirectionType direction, int limit, limit_rule rule, uint64_t node_count,
                    hop_store& hops, phase_clock& clock, limited_run& run) {
  hops.set(start, hop_store::BLOCKED);
  clock.line("memory request(total): ");
  limit_policy pol{v,         hops, filter, start, static_cast<uint32_t>(min_hop),
                   direction, rule, limit > 0 ? static_cast<uint64_t>(limit) : 0};
  run.lists.items.assign(1, limit_item{start, start, edge_id{}, true, false});
  run.lists.begin.assign(1, 0);
  level_search(v, direction, reachable_max(max_hop, node_count), pol, run.lists);
  run.found = pol.found;
  run.kept.clear();
  if (pol.found == 0) return;  // nothing followed from the start
  if (!pol.limit_hit) clock.line("query: ");

  // The window's claimed nodes, cut nearest level first.
  const bool cut = limit > 0 && pol.found > static_cast<uint64_t>(limit);
  uint64_t remaining = limit > 0 ? static_cast<uint64_t>(limit) : 0;
  const size_t window = window_size(min_hop, max_hop, node_count);
  for (size_t k = 0; k < window; ++k) {
    const size_t h = static_cast<size_t>(min_hop) + k;
    if (h >= run.lists.levels()) break;
    std::vector<uint32_t>& level = run.kept.emplace_back();
    for (size_t i = 0; i < run.lists.level_size(h); ++i)
      if (run.lists.level(h)[i].won) level.push_back(run.lists.level(h)[i].node);
    if (cut && remaining < level.size()) {
      level.resize(static_cast<size_t>(remaining));
      remaining = 0;
    } else if (cut) {
      remaining -= level.size();
    }
  }
}

STATUS_ENUM neighbour_full_limit::only_one_hop(uint32_t start, SearchDirectionType direction, int limit,
                                               std::vector<tbb::concurrent_vector<uint32_t>>& levels,
                                               memdb::edge_list& edges) {
  levels.clear();
  levels.resize(1);
  const adjacency_view_ref ref = adjacency_view_of(*graph_);
  const adjacency_view& v = *ref;
  limited_one_hop(v, filter_->has_condition() ? filter_.get() : nullptr, start, direction, limit, levels[0], edges);
  return S_OK;
}

STATUS_ENUM neighbour_full_limit::query(uint32_t start, int min_hop, int max_hop, SearchDirectionType direction,
                                        const std::string& condition, int limit,
                                        std::vector<tbb::concurrent_vector<uint32_t>>& levels,
                                        memdb::edge_list& edges, memdb::edge_list& other_edges) {
  levels.clear();
  edges.clear();
  other_edges.clear();
  if (STATUS_ENUM s = limited_checks(graph_, *filter_, start, min_hop, max_hop, condition)) return s;
  if (max_hop == 1) return only_one_hop(start, direction, limit, levels, edges);

  phase_clock clock(kNeighbourFullLimitLog);
  const adjacency_view_ref ref = adjacency_view_of(*graph_);
  const adjacency_view& v = *ref;
  const uint64_t n = graph_->get_node_id_size();
  hop_store hops(v);
  limited_run run;
  limited_search(v, filter_->has_condition() ? filter_.get() : nullptr, start, min_hop, max_hop, direction, limit,
                 limit_rule::shortest_entries, n, hops, clock, run);
  if (run.found == 0) return S_OK;

  // Each kept node's entries: from its parent (the entry that claimed it) to the first list, from
  // the other nodes of the level before to the second (at the first returned level, all to the first).
  levels.resize(window_size(min_hop, max_hop, n));
  for (size_t k = 0; k < run.kept.size(); ++k) {
    const size_t h = static_cast<size_t>(min_hop) + k;
    const limit_item* items = run.lists.level(h);
    const size_t count = run.lists.level_size(h);
    std::unordered_map<uint32_t, uint32_t> parent;
    for (size_t i = 0, won = 0; i < count && won < run.kept[k].size(); ++i) {
      if (!items[i].won) continue;
      parent.emplace(items[i].node, items[i].owner);
      ++won;
    }
    levels[k].grow_by(run.kept[k].begin(), run.kept[k].end());
    for (size_t i = 0; i < count; ++i) {
      const auto p = parent.find(items[i].node);
      if (p == parent.end()) continue;
      if (k == 0 || items[i].owner == p->second) {
        edges.push_back(items[i].edge);
      } else {
        other_edges.push_back(items[i].edge);
      }
    }
  }
  clock.line("data reduction: ");
  return S_OK;
}

}  // namespace vorn::graph::algorithms::neighbour
