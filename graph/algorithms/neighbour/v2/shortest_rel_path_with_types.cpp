#include "graph/algorithms/neighbour/v2/shortest_rel_path_with_types.h"

#include <array>

#include "graph/algorithms/neighbour/v2/bidirectional_search.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::algorithms::neighbour {

STATUS_ENUM shortest_rel_path_with_types::query(std::vector<edge_id>& path) {
  for (const std::string& name : edge_type_names) {
    entity_schema_s s;
    if (graph->get_edge_schema(name, s, true) != S_OK) return S_INVALID_PARAMETER;
    edge_type_ids.insert(s.type_i);
  }
  for (const std::string& name : node_type_names) {
    entity_schema_s s;
    if (graph->get_node_schema(name, s, true) != S_OK) return S_INVALID_PARAMETER;
    node_type_ids.insert(s.type_i);
  }
  if (direction < SearchIn || direction > SearchBoth) {
    path.clear();
    return S_OK;
  }
  if (max_depth < 1) return S_INVALID_PARAMETER;
  const memdb::v2::kernels::adjacency_view_ref view = memdb::v2::adjacency_view_of(*graph);
  if (start_node >= view->node_count() || end_node >= view->node_count()) return S_INVALID_PARAMETER;
  std::array<bool, 256> edges{}, nodes{};
  for (uint8_t t : edge_type_ids) edges[t] = true;
  for (uint8_t t : node_type_ids) nodes[t] = true;
  bidirectional_request r;
  r.start = start_node;
  r.end = end_node;
  r.max_depth = static_cast<uint32_t>(max_depth);
  r.direction = direction;
  r.limit = 1;
  if (!edge_type_ids.empty()) r.rule.edge_types = &edges;
  if (!node_type_ids.empty()) r.rule.node_types = &nodes;
  std::vector<std::vector<edge_id>> found;
  bidirectional_shortest(*view, r, found);
  path = found.empty() ? std::vector<edge_id>{} : std::move(found.front());
  return S_OK;
}

}  // namespace vorn::graph::algorithms::neighbour
