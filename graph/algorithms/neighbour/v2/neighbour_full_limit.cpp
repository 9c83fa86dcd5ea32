#include "graph/algorithms/neighbour/v2/neighbour_full_limit.h"

#include <unordered_map>
#include <unordered_set>

#include "graph/algorithms/neighbour/v2/blocked_sources.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::algorithms::neighbour {

using memdb::v2::kernels::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;

namespace {

constexpr const char* kSource = "graph/algorithms/neighbour/v2/neighbour_full_limit";

struct limit_policy {
  using item = dag_item;
  const adjacency_view& v;
  hop_store& hops;
  const filter::condition_filter_v2* filter;
  uint64_t limit;
  uint64_t found = 0;
  bool limit_hit = false;

  static uint32_t node(const item& i) noexcept { return i.node; }
  static bool advances(const item& i) noexcept { return i.won; }
  template <class Emit>
  void step(uint32_t level, size_t, uint32_t u, adjacency_side side, uint64_t e, Emit&& emit) {
    const uint32_t b = v.others(side)[e];
    if (b == u) return;
    const uint32_t now = hops.get(b);
    if (now != 0 && now != level) return;
    if (filter && step_check(filter, v, u, side, e, b) != CHECK_PASS) return;
    const uint32_t old = hops.claim(b, level);
    if (old != 0 && old != level) return;
    emit(item{b, u, edge_of(v, u, side, e), old == 0});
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
  bool sides_together() const noexcept { return true; }
};

}  // namespace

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
  if (bad_window(min_hop, max_hop)) return S_INVALID_PARAMETER;
  if (!graph_ || start >= graph_->get_node_id_size() || graph_->get_node_type_i(start) >= EMPTY_TYPE)
    return S_NODE_NOT_EXIST;
  if (!condition.empty() && !filter_->sql_parser(condition)) return S_INVALID_PARAMETER;
  if (max_hop == 1) return only_one_hop(start, direction, limit, levels, edges);

  phase_clock clock(kSource);
  const adjacency_view_ref ref = adjacency_view_of(*graph_);
  const adjacency_view& v = *ref;
  const uint64_t n = graph_->get_node_id_size();
  hop_store hops(v);
  hops.set(start, hop_store::BLOCKED);
  clock.line("memory request(total): ");

  limit_policy pol{v, hops, filter_->has_condition() ? filter_.get() : nullptr,
                   limit > 0 ? static_cast<uint64_t>(limit) : 0};
  reach_lists<dag_item> lists;
  lists.items.push_back(dag_item{start, start, edge_id{}, true});
  level_search(v, direction, reachable_max(max_hop, n), pol, lists);
  if (pol.found == 0) return S_OK;  // nothing followed from the start
  if (!pol.limit_hit) clock.line("query: ");

  // The window's lists, cut nearest level first.
  const size_t window = window_size(min_hop, max_hop, n);
  levels.resize(window);
  const bool cut = limit > 0 && pol.found > static_cast<uint64_t>(limit);
  uint64_t remaining = limit > 0 ? static_cast<uint64_t>(limit) : 0;
  for (size_t k = 0; k < window; ++k) {
    const size_t h = static_cast<size_t>(min_hop) + k;
    if (h >= lists.levels()) break;
    const dag_item* items = lists.level(h);
    const size_t count = lists.level_size(h);
    std::vector<uint32_t> nodes;
    std::unordered_map<uint32_t, uint32_t> parent;
    for (size_t i = 0; i < count; ++i)
      if (items[i].won) {
        nodes.push_back(items[i].node);
        parent.emplace(items[i].node, items[i].owner);
      }
    if (cut && remaining < nodes.size()) {
      nodes.resize(static_cast<size_t>(remaining));
      remaining = 0;
      std::unordered_set<uint32_t> kept(nodes.begin(), nodes.end());
      for (auto it = parent.begin(); it != parent.end();) it = kept.count(it->first) ? std::next(it) : parent.erase(it);
    } else if (cut) {
      remaining -= nodes.size();
    }
    levels[k].grow_by(nodes.begin(), nodes.end());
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
