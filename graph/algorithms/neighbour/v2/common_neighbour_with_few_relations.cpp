// Common neighbours with few relations: blocked-source tree searches narrowed source by source,
// the cut in set order, and the walk back through parents selected at each source's stage.
#include "graph/algorithms/neighbour/v2/common_neighbour_with_few_relations.h"

#include "graph/algorithms/neighbour/v2/blocked_sources.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::algorithms::neighbour {

using algorithms::search::reach_index;
using algorithms::search::tree_item;
using algorithms::search::tree_search;

namespace {
constexpr const char* kCommonNeighbourWithFewRelationsLog =
    "graph/algorithms/neighbour/v2/common_neighbour_with_few_relations";

// The walk back from every id, for one source, while the node reached was selected at that
// source's stage.
void walk_selected(const source_stage<tree_item>& st, const std::vector<uint32_t>& ids, std::vector<edge_id>& out) {
  const reach_index where(st.lists);
  std::vector<uint8_t> walked(st.lists.items.size(), 0);
  for (uint32_t id : ids) {
    const auto [lo, hi] = where.find(id);
    if (lo == hi) continue;
    for (uint32_t p = lo->second; p != 0 && !walked[p]; p = st.lists.items[p].from) {
      if (!std::binary_search(st.selected.begin(), st.selected.end(), st.lists.items[p].node)) break;
      walked[p] = 1;
      out.push_back(st.lists.items[p].edge);
    }
  }
}

}  // namespace

STATUS_ENUM common_neighbour_with_few_relations::query(const std::vector<uint32_t>& sources, int min_hop, int max_hop,
                                                       SearchDirectionType direction, const std::string& condition,
                                                       int limit, std::vector<uint32_t>& ids,
                                                       tbb::concurrent_set<edge_id>& edges) {
  return blocked_common_query<tree_item>(graph_, *filter_, kCommonNeighbourWithFewRelationsLog, sources, min_hop,
                                         max_hop, direction, condition, limit, ids, edges, tree_search, walk_selected);
}

}  // namespace vorn::graph::algorithms::neighbour
