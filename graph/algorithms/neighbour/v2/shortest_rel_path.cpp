#include "graph/algorithms/neighbour/v2/shortest_rel_path.h"

#include <algorithm>

#include "graph/algorithms/filter/v2/condition_filter_v2.h"
#include "graph/algorithms/neighbour/v2/bidirectional_search.h"
#include "graph/inmem-db/src/v2/graph_data_interface2.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::algorithms::neighbour {

STATUS_ENUM shortest_rel_path::query(std::vector<std::vector<edge_id>>& paths, uint64_t limit) {
  if (!condition.empty() && !filter_->sql_parser(condition)) return S_INVALID_PARAMETER;
  paths.clear();
  if (direction < SearchIn || direction > SearchBoth) return S_OK;
  if (max_depth < 1) return S_INVALID_PARAMETER;
  const memdb::v2::kernels::adjacency_view_ref view = memdb::v2::adjacency_view_of(*graph_);
  if (start_node >= view->node_count() || end_node >= view->node_count()) return S_INVALID_PARAMETER;
  bidirectional_request r;
  r.start = start_node;
  r.end = end_node;
  r.max_depth = static_cast<uint32_t>(max_depth);
  r.direction = direction;
  r.limit = std::min(limit, kMaxPaths);
  r.rule.filter = filter_->has_condition() ? filter_.get() : nullptr;
  bidirectional_shortest(*view, r, paths);
  return S_OK;
}

}  // namespace vorn::graph::algorithms::neighbour
