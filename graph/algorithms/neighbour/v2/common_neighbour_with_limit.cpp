// Common neighbours with a limit: blocked-source shortest-path searches narrowed source by source,
// the cut in set order, and fetch_relations walking back through every shortest-path edge.
#include "graph/algorithms/neighbour/v2/common_neighbour_with_limit.h"

#include "graph/algorithms/neighbour/v2/blocked_sources.h"
#include "graph/inmem-db/src/v2/graph_result_types.h"

namespace vorn::graph::algorithms::neighbour {

using algorithms::search::dag_item;
using algorithms::search::dag_search;
using algorithms::search::reach_index;

namespace {

constexpr const char* kCommonNeighbourWithLimitLog = "graph/algorithms/neighbour/v2/common_neighbour_with_limit";

// fetch_relations for one source: from each id, every edge into a node of the source's window and
// on to that edge's parent end, each node walked once.
void fetch_relations(const source_stage<dag_item>& st, const std::vector<uint32_t>& ids, std::vector<edge_id>& out) {
  const reach_index where(st.lists);
  std::vector<uint8_t> visited(st.lists.items.size(), 0);  // by the node's first place
  std::vector<uint32_t> stack;
  for (uint32_t id : ids) {
    stack.assign(1, id);
    while (!stack.empty()) {
      const uint32_t x = stack.back();
      stack.pop_back();
      if (!std::binary_search(st.window.begin(), st.window.end(), x)) continue;
      const auto [lo, hi] = where.find(x);
      if (lo == hi || visited[lo->second]) continue;
      visited[lo->second] = 1;
      for (auto p = lo; p != hi; ++p) {
        if (p->second == 0) continue;  // the source itself
        const dag_item& it = st.lists.items[p->second];
        out.push_back(it.edge);
        stack.push_back(it.owner);
      }
    }
  }
}

}  // namespace

STATUS_ENUM common_neighbour_with_limit::query(const std::vector<uint32_t>& sources, int min_hop, int max_hop,
                                               SearchDirectionType direction, const std::string& condition, int limit,
                                               std::vector<uint32_t>& ids, tbb::concurrent_set<edge_id>& edges) {
  return blocked_common_query<dag_item>(graph_, *filter_, kCommonNeighbourWithLimitLog, sources, min_hop, max_hop,
                                        direction, condition, limit, ids, edges, dag_search, fetch_relations);
}

}  // namespace vorn::graph::algorithms::neighbour
