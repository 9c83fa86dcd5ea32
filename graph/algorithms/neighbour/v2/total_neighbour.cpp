#include "graph/algorithms/neighbour/v2/total_neighbour.h"

#include <algorithm>
#include <atomic>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/graph_access.h"
#include "graph/algorithms/neighbour/v2/frontier.h"

namespace vorn::graph::algorithms::neighbour {

namespace {

constexpr uint32_t NONE = 0xFFFFFFFFu;

// A node one search reached: the step that first reached it and where its parent sits in the
// search's list (NONE for the start).
struct reach_entry {
  uint32_t node = 0;
  uint32_t parent = NONE;
  edge_id edge;
};

// One search's reached nodes in level order, and where each level begins.
struct search_record {
  std::vector<reach_entry> entries;
  std::vector<size_t> level_begin;
};

}  // namespace

total_neighbour::total_neighbour(memdb::graph_data_interface2* graph)
    : graph_(graph), filter_(std::make_unique<filter::condition_filter_v2>(graph)) {}

total_neighbour::~total_neighbour() = default;

STATUS_ENUM total_neighbour::query(const std::vector<uint32_t>& start_nodes, int min_hop, int max_hop,
                                   SearchDirectionType direction, const std::string& condition,
                                   std::vector<uint32_t>& result_nodes, std::vector<edge_id>& result_edges) {
  if (max_hop <= 0 || min_hop <= 0 || min_hop > max_hop) return S_INVALID_PARAMETER;
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  const graph_access g(graph_);
  const node_table& table = g.nodes();
  const size_t n = table.size();
  if (!condition.empty() && !filter_->sql_parser(condition)) return S_INVALID_PARAMETER;
  for (uint32_t s : start_nodes)
    if (s >= n || g.node_type(s) == EMPTY_TYPE) return S_INVALID_PARAMETER;

  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  const bool filtered = filter_->has_condition();
  const uint32_t lo = static_cast<uint32_t>(min_hop), hi = static_cast<uint32_t>(max_hop);
  std::vector<uint32_t> hop(v.node_count(), 0);
  std::vector<uint8_t> reached(v.node_count(), 0);
  std::vector<search_record> searches(start_nodes.size());

  for (size_t i = 0; i < start_nodes.size(); ++i) {
    const uint32_t s = start_nodes[i];
    search_record& rec = searches[i];
    rec.entries.push_back({s, NONE, edge_id{}});
    rec.level_begin.push_back(0);
    hop[s] = hi + 1;  // visited, but no hop
    std::vector<uint32_t> frontier{s};
    for (uint32_t h = 0; h < hi && !frontier.empty(); ++h) {
      const size_t base = rec.level_begin.back();
      std::vector<reach_entry> next;
      for (adjacency_side side : {side_out, side_in}) {
        const bool wanted = direction == SearchBoth || (side == side_out ? direction == SearchOut : direction == SearchIn);
        if (!wanted) continue;
        const uint32_t* others = v.others(side);
        const uint8_t* types = v.edge_types(side);
        const uint16_t* rels = v.rel_ids(side);
        expand_frontier<reach_entry>(
            v, frontier, side,
            [&](size_t p, uint32_t u, adjacency_side, uint64_t e) -> std::optional<reach_entry> {
              const uint32_t w = others[e];
              std::atomic_ref<uint32_t> slot(hop[w]);
              if (slot.load(std::memory_order_relaxed) != 0) return std::nullopt;
              if (filtered) {
                if (w >= n) return std::nullopt;
                if (filter_->check_conditions(table.record(w), v.record(side, u, e), u, w) != CHECK_PASS)
                  return std::nullopt;
              }
              uint32_t expected = 0;
              if (!slot.compare_exchange_strong(expected, h + 1, std::memory_order_relaxed)) return std::nullopt;
              const edge_id step = side == side_out ? edge_id{u, w, rels[e], types[e]} : edge_id{w, u, rels[e], types[e]};
              return reach_entry{w, static_cast<uint32_t>(base + p), step};
            },
            next);
      }
      rec.level_begin.push_back(rec.entries.size());
      frontier.clear();
      for (const reach_entry& r : next) frontier.push_back(r.node);
      rec.entries.insert(rec.entries.end(), next.begin(), next.end());
    }
    rec.level_begin.push_back(rec.entries.size());
    // Mark the window's nodes; give the hop array back clean for the next start.
    for (size_t level = 1; level + 1 < rec.level_begin.size(); ++level)
      if (level >= lo && level <= hi)
        for (size_t j = rec.level_begin[level]; j < rec.level_begin[level + 1]; ++j) reached[rec.entries[j].node] = 1;
    for (const reach_entry& r : rec.entries) hop[r.node] = 0;
  }

  // Every listed node's path edges, per search, walked back until the start or an earlier walk.
  tbb::enumerable_thread_specific<std::vector<edge_id>> local;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, searches.size(), 1), [&](const tbb::blocked_range<size_t>& r) {
    std::vector<edge_id>& out = local.local();
    for (size_t i = r.begin(); i != r.end(); ++i) {
      const std::vector<reach_entry>& entries = searches[i].entries;
      std::vector<uint8_t> walked(entries.size(), 0);
      for (size_t j = 1; j < entries.size(); ++j) {
        if (!reached[entries[j].node]) continue;
        for (size_t k = j; k != 0 && !walked[k]; k = entries[k].parent) {
          walked[k] = 1;
          out.push_back(entries[k].edge);
        }
      }
    }
  });
  std::vector<edge_id> edges;
  for (const auto& part : local) edges.insert(edges.end(), part.begin(), part.end());
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  for (uint32_t u = 0; u < reached.size(); ++u)
    if (reached[u]) result_nodes.push_back(u);
  result_edges = std::move(edges);
  return S_OK;
}

}  // namespace vorn::graph::algorithms::neighbour
