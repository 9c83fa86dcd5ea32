// Common neighbours without relations: blocked-source searches narrowed source by source, the
// searches' items dropped as soon as their windows are taken.
#include "graph/algorithms/neighbour/v2/common_neighbour_without_relations.h"

#include "graph/algorithms/neighbour/v2/blocked_sources.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"
#include "graph/inmem-db/src/v2/store/adjacency_cache.h"

namespace vorn::graph::algorithms::neighbour {

using algorithms::search::reachable_max;
using algorithms::search::tree_item;
using algorithms::search::tree_search;

using memdb::v2::adjacency_view_of;
using memdb::v2::kernels::adjacency_view_ref;

STATUS_ENUM common_neighbour_without_relations::query(const std::vector<uint32_t>& sources, int min_hop, int max_hop,
                                                      SearchDirectionType direction, const std::string& condition,
                                                      int limit, memdb::node_list& ids) {
  ids.clear();
  if (STATUS_ENUM s = blocked_checks(graph_, *filter_, sources, min_hop, max_hop, condition)) return s;
  if (sources.empty()) return S_OK;
  const adjacency_view_ref ref = adjacency_view_of(*graph_);
  const uint32_t top = reachable_max(max_hop, graph_->get_node_id_size());
  std::vector<source_stage<tree_item>> stages;
  std::vector<uint32_t> common =
      narrow_sources<tree_item>(*ref, sources, min_hop, top, direction,
                                filter_->has_condition() ? filter_.get() : nullptr, tree_search, stages, false);
  if (max_hop == 1) {
    common = cut_in_set_order(std::move(common), limit);
  } else if (limit > 0 && common.size() > static_cast<size_t>(limit)) {
    common.resize(static_cast<size_t>(limit));
  }
  ids.grow_by(common.begin(), common.end());
  return S_OK;
}

}  // namespace vorn::graph::algorithms::neighbour
