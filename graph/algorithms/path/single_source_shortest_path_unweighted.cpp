#include "graph/algorithms/path/single_source_shortest_path_unweighted.h"

#include <atomic>
#include <deque>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "graph/algorithms/neighbour/v2/frontier.h"

namespace vorn::graph::algorithms::path {

namespace {

constexpr int32_t kSource = -1;

// How a node was reached: the node it came from (bit 31 set when the edge was walked in its stored
// direction), and the edge's rel id and type.
struct parent_entry {
  uint32_t node = 0;
  uint16_t rel = 0;
  uint8_t type = 0;
};

bool direction_has(SearchDirectionType d, adjacency_side s) {
  return d == SearchBoth || (s == side_out ? d == SearchOut : d == SearchIn);
}

}  // namespace

std::vector<int32_t> shortest_levels_serial(const adjacency_view& v, uint32_t source, const type_filter& nodes,
                                            const type_filter& edges, int max_hops, SearchDirectionType direction) {
  std::vector<int32_t> level(v.node_count(), 0);
  if (source >= level.size()) return level;
  level[source] = kSource;
  std::deque<uint32_t> queue{source};
  while (!queue.empty()) {
    const uint32_t u = queue.front();
    queue.pop_front();
    const int32_t lu = u == source ? 0 : level[u];
    if (lu >= max_hops) continue;
    for (adjacency_side s : {side_out, side_in}) {
      if (!direction_has(direction, s)) continue;
      for (uint64_t e = v.begin(s, u); e < v.end(s, u); ++e) {
        const uint32_t w = v.others(s)[e];
        if (level[w] != 0 || !nodes.accepts(v.node_type(w)) || !edges.accepts(v.edge_types(s)[e])) continue;
        level[w] = lu + 1;
        queue.push_back(w);
      }
    }
  }
  return level;
}

STATUS_ENUM single_source_shortest_path_unweighted::query(uint32_t source, const std::set<std::string>& node_types,
                                                          const std::set<std::string>& edge_types, int min_hops,
                                                          int max_hops, SearchDirectionType direction, int64_t limit,
                                                          std::vector<uint32_t>& nodes,
                                                          std::vector<std::vector<edge_id>>& paths) {
  nodes.clear();
  paths.clear();
  if (min_hops <= 0 || max_hops < min_hops) return S_INVALID_PARAMETER;
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  const graph_access g(graph_);
  if (source >= g.node_count()) return S_INVALID_PARAMETER;
  type_filter node_filter, edge_filter;
  if (STATUS_ENUM s = g.node_filter(node_types, node_filter)) return s;
  if (STATUS_ENUM s = g.edge_filter(edge_types, edge_filter)) return s;

  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  const uint32_t n = v.node_count();
  std::vector<int32_t> level(n, 0);
  std::vector<parent_entry> parent(n);
  level[source] = kSource;
  uint64_t found = 0;

  std::vector<uint32_t> frontier{source};
  for (int32_t depth = 0; depth < max_hops && !frontier.empty(); ++depth) {
    if (limit > 0 && found >= static_cast<uint64_t>(limit)) break;
    const int32_t next_level = depth + 1;
    std::vector<uint32_t> next;
    for (adjacency_side side : {side_out, side_in}) {
      if (!direction_has(direction, side)) continue;
      const uint32_t* others = v.others(side);
      const uint8_t* types = v.edge_types(side);
      const uint16_t* rels = v.rel_ids(side);
      neighbour::expand_frontier<uint32_t>(
          v, frontier, side,
          [&](size_t, uint32_t u, adjacency_side, uint64_t e) -> std::optional<uint32_t> {
            const uint32_t w = others[e];
            std::atomic_ref<int32_t> slot(level[w]);
            if (slot.load(std::memory_order_relaxed) != 0) return std::nullopt;
            if (!node_filter.accepts(v.node_type(w)) || !edge_filter.accepts(types[e])) return std::nullopt;
            int32_t expected = 0;
            if (!slot.compare_exchange_strong(expected, next_level, std::memory_order_relaxed)) return std::nullopt;
            parent[w] = {side == side_out ? (u | NODE_ID_FLAG) : u, rels[e], types[e]};
            return w;
          },
          next);
    }
    if (next_level >= min_hops) found += next.size();
    frontier = std::move(next);
  }

  // Targets ascending by id, cut to limit; each path rebuilt from the parent entries.
  std::vector<uint32_t> targets;
  for (uint32_t w = 0; w < n; ++w)
    if (level[w] >= min_hops && level[w] <= max_hops) targets.push_back(w);
  if (limit > 0 && targets.size() > static_cast<uint64_t>(limit)) targets.resize(static_cast<size_t>(limit));
  paths.resize(targets.size());
  tbb::parallel_for(tbb::blocked_range<size_t>(0, targets.size(), 64), [&](const tbb::blocked_range<size_t>& r) {
    for (size_t t = r.begin(); t != r.end(); ++t) {
      uint32_t w = targets[t];
      std::vector<edge_id>& out = paths[t];
      out.resize(static_cast<size_t>(level[w]));
      for (int32_t pos = level[w] - 1; pos >= 0; --pos) {
        const parent_entry& p = parent[w];
        const uint32_t from = p.node & NODE_ID_MASK;
        if (p.node & NODE_ID_FLAG) out[static_cast<size_t>(pos)] = {from, w, p.rel, p.type};
        else out[static_cast<size_t>(pos)] = {w, from, p.rel, p.type};
        w = from;
      }
    }
  });
  return S_OK;
}

}  // namespace vorn::graph::algorithms::path
