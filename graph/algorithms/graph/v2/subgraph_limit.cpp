#include "graph/algorithms/graph/v2/subgraph_limit.h"

#include "graph/algorithms/neighbour/v2/neighbour_full_limit.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::algorithms::graph {

using memdb::v2::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;
using namespace neighbour;

namespace {
constexpr const char* kSubgraphLimitLog = "graph/algorithms/graph/v2/subgraph_limit";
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
  if (STATUS_ENUM s = limited_checks(graph_, *filter_, start, min_hop, max_hop, condition)) return s;
  if (max_hop == 1) return only_one_hop(start, direction, limit, nodes, edges);

  phase_clock clock(kSubgraphLimitLog);
  const adjacency_view_ref ref = adjacency_view_of(*graph_);
  const adjacency_view& v = *ref;
  hop_store hops(v);
  limited_run run;
  limited_search(v, filter_->has_condition() ? filter_.get() : nullptr, start, min_hop, max_hop, direction, limit,
                 limit_rule::subgraph_entries, graph_->get_node_id_size(), hops, clock, run);
  if (run.found == 0) return S_OK;

  // The start and the kept nodes, marked in the hop store; the recorded edges between them.
  constexpr uint32_t KEPT = hop_store::BLOCKED - 1;
  std::vector<uint32_t> kept{start};
  for (const std::vector<uint32_t>& level : run.kept) kept.insert(kept.end(), level.begin(), level.end());
  for (uint32_t x : kept) hops.set(x, KEPT);
  nodes.grow_by(kept.begin(), kept.end());
  for (size_t i = 1; i < run.lists.items.size(); ++i) {
    const limit_item& it = run.lists.items[i];
    if (it.record && hops.get(it.node) == KEPT && hops.get(it.owner) == KEPT) edges.push_back(it.edge);
  }
  clock.line("data reduction: ");
  return S_OK;
}

}  // namespace vorn::graph::algorithms::graph
