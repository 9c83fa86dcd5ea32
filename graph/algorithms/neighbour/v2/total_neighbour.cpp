#include "graph/algorithms/neighbour/v2/total_neighbour.h"

#include <algorithm>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_sort.h>

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/graph_access.h"
#include "graph/algorithms/neighbour/v2/source_search.h"

namespace vorn::graph::algorithms::neighbour {

total_neighbour::total_neighbour(memdb::graph_data_interface2* graph)
    : graph_(graph), filter_(std::make_unique<filter::condition_filter_v2>(graph)) {}

total_neighbour::~total_neighbour() = default;

STATUS_ENUM total_neighbour::query(const std::vector<uint32_t>& start_nodes, int min_hop, int max_hop,
                                   SearchDirectionType direction, const std::string& condition,
                                   std::vector<uint32_t>& result_nodes, std::vector<edge_id>& result_edges) {
  if (max_hop <= 0 || min_hop <= 0 || min_hop > max_hop) return S_INVALID_PARAMETER;
  if (!graph_) return S_INTERNAL_SERVER_ERROR;
  const graph_access g(graph_);
  const size_t n = g.nodes().size();
  if (!condition.empty() && !filter_->sql_parser(condition)) return S_INVALID_PARAMETER;
  for (uint32_t s : start_nodes)
    if (s >= n || g.node_type(s) == EMPTY_TYPE) return S_INVALID_PARAMETER;

  const adjacency_view_ref ref = g.view();
  const adjacency_view& v = *ref;
  const uint32_t lo = static_cast<uint32_t>(min_hop);
  // No level past the node count holds a node.
  const uint32_t hi = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(max_hop), v.node_count()));
  source_request r;
  r.max_level = hi;
  r.direction = direction;
  r.filter = filter_->has_condition() ? filter_.get() : nullptr;
  hop_store hops(v);
  std::vector<reach_lists<tree_item>> searches(start_nodes.size());
  std::vector<uint32_t> listed;  // the window's nodes of every search
  for (size_t i = 0; i < start_nodes.size(); ++i) {
    r.source = start_nodes[i];
    tree_search(v, r, hops, searches[i]);
    hops.reset();
    const reach_lists<tree_item>& lists = searches[i];
    for (size_t h = lo; h < lists.levels(); ++h)
      for (size_t k = 0; k < lists.level_size(h); ++k) listed.push_back(lists.level(h)[k].node);
  }
  tbb::parallel_sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());

  // Every listed node's path edges, per search, walked back until the start or an earlier walk.
  // A search's own window (its items from level lo on) is listed; an item nearer the start only
  // when another search lists its node.
  tbb::enumerable_thread_specific<std::vector<edge_id>> local;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, searches.size(), 1), [&](const tbb::blocked_range<size_t>& b) {
    std::vector<edge_id>& out = local.local();
    for (size_t i = b.begin(); i != b.end(); ++i) {
      const std::vector<tree_item>& items = searches[i].items;
      const size_t window = lo < searches[i].begin.size() ? searches[i].begin[lo] : items.size();
      std::vector<uint8_t> walked(items.size(), 0);
      for (size_t j = 1; j < items.size(); ++j) {
        if (j < window && !std::binary_search(listed.begin(), listed.end(), items[j].node)) continue;
        for (size_t k = j; k != 0 && !walked[k]; k = items[k].from) {
          walked[k] = 1;
          out.push_back(items[k].edge);
        }
      }
    }
  });
  std::vector<edge_id> edges;
  for (const auto& part : local) edges.insert(edges.end(), part.begin(), part.end());
  tbb::parallel_sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  result_nodes.insert(result_nodes.end(), listed.begin(), listed.end());
  result_edges = std::move(edges);
  return S_OK;
}

}  // namespace vorn::graph::algorithms::neighbour
